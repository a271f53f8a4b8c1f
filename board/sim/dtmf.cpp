/*
 * Simulates the DTMF device. onRequest splits the words into two kinds. Value requests carry a
 * timeslot number and flip one switch. Record requests carry a record that starts with the
 * timeslot, followed by the settings. All state sits in a map keyed by timeslot and created on
 * first request. Alongside it is a bounded timeline of dial and SELCAL steps stamped with the
 * loop's millisecond clock. eventRecord reads the map to build detector events, and inspect prints
 * both the map and the timeline.
 */
#include "board/sim/dtmf.h"

#include "board/dtmf.h"
#include "board/record.h"
#include "board/request_word.h"
#include "runtime/clock.h"

#include <cerrno>
#include <ostream>

namespace Board {
namespace Sim {

namespace dtmf = ::Board::Dtmf;

std::string Dtmf::Step::text() const
{
    std::string out = "t=" + std::to_string(ms) + " ts=" + std::to_string(timeslot);
    // A SELCAL step shows its signs and amplitude; a dial step shows both frequencies and both
    // amplitudes.
    if (selcal)
        return out + " selcal " + signs + " amp=" + std::to_string(amp);
    return out + " dial " + std::to_string(generator.freq1) + "/" + std::to_string(generator.freq2) + " " +
           std::to_string(generator.amp1) + "/" + std::to_string(generator.amp2);
}

void Dtmf::keep(Step const& step)
{
    steps.push_back(step);
    // At most `kept` steps are held: pushing the 4097th drops the oldest.
    if (steps.size() > kept)
        steps.pop_front();
}

long Dtmf::valueRequest(RequestWord word, RequestArg const& arg)
{
    // A record, a negative value or one above 32 bits fails before any timeslot is created.
    if (arg.isRecord || arg.value < 0 || arg.value > 0xFFFFFFFFl)
        return -EINVAL;
    Timeslot& t = slots[static_cast<std::uint32_t>(arg.value)];
    // The last branch takes both IVA words: ivaEnable turns IVA on, and ivaDisable, the only other
    // word reaching here, turns it off.
    if (word == dtmf::disableDetector)
        t.dtmfOn = false;
    else if (word == dtmf::lmsOn || word == dtmf::lmsOff)
        t.echoCanceller = word == dtmf::lmsOn;
    else if (word == dtmf::rejectionEnable || word == dtmf::rejectionDisable)
        t.rejection = word == dtmf::rejectionEnable;
    else
        t.ivaOn = word == dtmf::ivaEnable;
    return 0;
}

long Dtmf::onRequest(Channel&, RequestWord word, RequestArg const& arg)
{
    switch (word) {
    case dtmf::disableDetector:
    case dtmf::lmsOn:
    case dtmf::lmsOff:
    case dtmf::rejectionEnable:
    case dtmf::rejectionDisable:
    case dtmf::ivaEnable:
    case dtmf::ivaDisable:
        return valueRequest(word, arg);
    case dtmf::configureDetector:
    case dtmf::enableDetector:
    case dtmf::dial:
    case dtmf::ivaConfigure:
    case dtmf::selcalDial:
        break;
    default:
        return -ENOTTY;
    }
    // Checked before the map is touched, so a failed request creates no timeslot.
    if (!arg.isRecord || !arg.record)
        return -EFAULT;
    // The record's length is the size carried in the request word itself.
    RecordReader r(arg.record, Ioc::size(word));
    std::uint32_t const ts = r.u32();
    Timeslot& t = slots[ts];
    switch (word) {
    case dtmf::configureDetector:
        t.detectorConfigured = true;
        t.twist = r.u32();
        t.ratio = r.u32();
        t.silence = r.u32();
        t.noise = r.u32();
        break;
    case dtmf::enableDetector:
        t.dtmfOn = true;
        // The id is kept when the detector later goes off, so IVA events still carry it.
        t.lastId = r.u32();
        break;
    case dtmf::ivaConfigure:
        t.ivaConfigured = true;
        t.ivaLevel = r.i32();
        break;
    case dtmf::dial: {
        Step s;
        // Each step is stamped with the loop's clock at the time of the request, so the gaps
        // between steps give the cadence.
        s.ms = Mux::milliseconds();
        s.timeslot = ts;
        s.generator.freq1 = r.u16();
        s.generator.freq2 = r.u16();
        s.generator.amp1 = r.u16();
        s.generator.amp2 = r.u16();
        // The timeslot keeps only the current setting; every setting also goes to the timeline.
        t.generator = s.generator;
        keep(s);
        break;
    }
    default: { // SELCAL: the driver plays it by itself; the generator's setting stays
        Step s;
        s.ms = Mux::milliseconds();
        s.timeslot = ts;
        s.selcal = true;
        s.amp = r.u16();
        char signs[4];
        // The four sign bytes are copied as they are, zero bytes included, since the string is
        // given an explicit length.
        r.bytes(signs, sizeof signs);
        s.signs.assign(signs, sizeof signs);
        keep(s);
        break;
    }
    }
    return 0;
}

Dtmf::Timeslot const* Dtmf::timeslot(std::uint32_t ts) const
{
    auto it = slots.find(ts);
    return it == slots.end() ? nullptr : &it->second;
}

bool Dtmf::eventRecord(std::uint32_t ts, std::uint32_t code, std::uint32_t timestamp, std::string& record,
                       std::string& why) const
{
    Timeslot const* t = timeslot(ts);
    // Codes above lastDtmfCode are IVA codes and need ivaOn; all others need dtmfOn.
    bool const iva = code > dtmf::lastDtmfCode;
    if (!t || !(iva ? t->ivaOn : t->dtmfOn)) {
        why = std::string(iva ? "IVA" : "DTMF") + " detector off on timeslot " + std::to_string(ts);
        return false;
    }
    std::uint8_t bytes[dtmf::eventRecordSize];
    // Four 32-bit words: code, timeslot, timestamp and the last DTMF enable's id, which IVA events
    // carry too.
    RecordWriter(bytes, sizeof bytes).u32(code).u32(ts).u32(timestamp).u32(t->lastId);
    record.assign(reinterpret_cast<char const*>(bytes), sizeof bytes);
    return true;
}

void Dtmf::inspect(std::ostream& out) const
{
    for (auto const& entry : slots) {
        Timeslot const& t = entry.second;
        out << "timeslot " << entry.first << " dtmf " << (t.dtmfOn ? "on" : "off") << " id " << t.lastId << " iva "
            << (t.ivaOn ? "on" : "off") << " rejection " << (t.rejection ? "on" : "off") << " lms "
            << (t.echoCanceller ? "on" : "off") << " generator " << t.generator.freq1 << "/" << t.generator.freq2
            << " " << t.generator.amp1 << "/" << t.generator.amp2 << "\n";
        // The detector and IVA lines appear only once a configure request has been taken for the
        // timeslot.
        if (t.detectorConfigured)
            out << "timeslot " << entry.first << " detector twist " << t.twist << " ratio " << t.ratio << " silence "
                << t.silence << " noise " << t.noise << "\n";
        if (t.ivaConfigured)
            out << "timeslot " << entry.first << " iva level " << t.ivaLevel << "\n";
    }
    for (Step const& s : steps)
        out << "tone " << s.text() << "\n";
}

} // namespace Sim
} // namespace Board
