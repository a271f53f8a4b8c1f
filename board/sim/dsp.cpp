/*
 * Simulates the DSP device. Every open is kept in one list, and onRequest counts each of the four
 * known words before handing configure, enable and disable to helpers. The helpers decode the
 * caller's record with RecordReader and change a map of timeslots. The version word answers
 * driverVersion and needs no record. emit packs one event record and posts it to each listed open,
 * so onOpen and onClose keep that list in step with the device's opens. timeslot(), idOf(),
 * count() and inspect() read the state back.
 */
#include "board/sim/dsp.h"

#include <algorithm>
#include <cerrno>
#include <ostream>

namespace Board {
namespace Sim {

namespace {

namespace dsp = ::Board::Dsp;

// Bits an enable accepts; a mask with any other bit fails with EINVAL. disableable adds the
// tone-filter bit, whose disable also clears every configured tone filter on the timeslot.
constexpr std::uint32_t enableable =
    dsp::fnVAD | dsp::fnSD | dsp::fnMuteRx | dsp::fnMuteTx | dsp::fnBSS | dsp::fnNG;
constexpr std::uint32_t disableable = enableable | dsp::fnToneFilter;

struct FunctionName {
    std::uint32_t bit;
    char const* name;
};

// Used both to record ids on enable and to print enabled functions in inspect; a bit not listed
// here gets no id and is never shown.
FunctionName const functionNames[] = {{dsp::fnVAD, "vad"},       {dsp::fnSD, "sd"},  {dsp::fnMuteRx, "mute-rx"},
                                      {dsp::fnMuteTx, "mute-tx"}, {dsp::fnBSS, "bss"}, {dsp::fnNG, "ng"}};

} // namespace

int DspModel::onOpen(Channel& ch)
{
    // The pointer stays in the list until onClose removes it; emit posts through it.
    opens.push_back(&ch);
    return 0;
}

void DspModel::onClose(Channel& ch)
{
    // Removes every entry for this channel, so emit never posts to a closed open.
    opens.erase(std::remove(opens.begin(), opens.end(), &ch), opens.end());
}

long DspModel::onRequest(Channel&, RequestWord word, RequestArg const& arg)
{
    // Unknown words fail before being counted, so count() only ever reports these four.
    if (word != dsp::configure && word != dsp::enable && word != dsp::disable && word != dsp::version)
        return -ENOTTY;
    // Counted even when the request then fails for a missing or bad record.
    ++counts[word];
    if (word == dsp::version)
        return driverVersion;
    // Every word but version needs a record; a request carrying a plain value gets EFAULT.
    if (!arg.isRecord || !arg.record)
        return -EFAULT;
    auto const* record = static_cast<std::uint8_t const*>(arg.record);
    if (word == dsp::configure)
        return configure(record);
    if (word == dsp::enable)
        return enable(record);
    return disable(record);
}

long DspModel::configure(std::uint8_t const* record)
{
    RecordReader r(record, dsp::configureRecordSize);
    std::uint32_t const ts = r.u32();
    std::uint32_t const function = r.u32();
    // Works on a copy, so a rejected function or tone filter leaves the stored timeslot unchanged
    // and creates no entry for a new one.
    Timeslot changed = timeslot(ts);
    switch (function) {
    case dsp::fnVAD:
        changed.vadConfigured = true;
        changed.vadVersion = static_cast<unsigned>(driverVersion);
        // The VAD layout follows driverVersion at the time of the request: version 2 reads two
        // 16-bit fields and a signed byte (a byte 0xF6 becomes -10), any other version three
        // 32-bit words.
        if (driverVersion == 2) {
            changed.vad[0] = r.u16();
            changed.vad[1] = r.u16();
            changed.vad[2] = static_cast<std::int8_t>(r.u8());
        } else {
            for (std::int32_t& word : changed.vad)
                word = r.i32();
        }
        break;
    case dsp::fnSD:
        changed.sdConfigured = true;
        break;
    case dsp::fnDelays:
        for (std::uint32_t& delay : changed.delays)
            delay = r.u32();
        break;
    case dsp::fnRxGain:
        changed.rxGainDB = static_cast<std::int8_t>(r.u8());
        break;
    case dsp::fnToneFilter: {
        std::uint32_t const freq = r.u16();
        ToneFilter f;
        f.en = r.u8();
        // One byte between the enable flag and the duration is passed over.
        r.skip(1);
        f.durThMsec = r.u16();
        f.detLvlDB = static_cast<std::int8_t>(r.u8());
        // Only 0 or 1 is accepted; the filter is keyed by its frequency, so a later filter on the
        // same frequency replaces it.
        if (f.en > 1)
            return -EINVAL;
        changed.toneFilters[freq] = f;
        break;
    }
    default:
        return -EINVAL;
    }
    // Written back only on success; this creates the entry for a timeslot seen for the first time.
    timeslots[ts] = changed;
    return 0;
}

long DspModel::enable(std::uint8_t const* record)
{
    RecordReader r(record, dsp::enableRecordSize);
    std::uint32_t const ts = r.u32();
    std::uint32_t const id = r.u32();
    std::uint32_t const mask = r.u32();
    // For example mask 0, or a mask holding fnToneFilter, fails with EINVAL and changes nothing.
    if (mask == 0 || (mask & ~enableable))
        return -EINVAL;
    Timeslot& t = timeslots[ts];
    t.enabled |= mask;
    // Each enabled bit gets this id, so idOf reports the id of the enable that last switched that
    // function on.
    for (FunctionName const& f : functionNames)
        if (mask & f.bit)
            t.ids[f.bit] = id;
    return 0;
}

long DspModel::disable(std::uint8_t const* record)
{
    RecordReader r(record, dsp::enableRecordSize);
    std::uint32_t const ts = r.u32();
    // The id word is read past; disable leaves the ids, so idOf still reports them after the
    // function goes off.
    r.u32();
    std::uint32_t const mask = r.u32();
    if (mask == 0 || (mask & ~disableable))
        return -EINVAL;
    Timeslot& t = timeslots[ts];
    t.enabled &= ~mask;
    if (mask & dsp::fnToneFilter)
        t.toneFilters.clear();
    return 0;
}

int DspModel::emit(Dsp::EventRecord const& event)
{
    std::uint8_t record[dsp::eventRecordSize];
    dsp::pack(event, record);
    int taken = 0;
    // Only opens whose post succeeds are counted, so 0 means no open received the event.
    for (Channel* ch : opens)
        if (ch->post(record, sizeof record))
            ++taken;
    return taken;
}

DspModel::Timeslot DspModel::timeslot(std::uint32_t ts) const
{
    auto it = timeslots.find(ts);
    // A timeslot never touched comes back as a default, all-off Timeslot.
    return it == timeslots.end() ? Timeslot() : it->second;
}

std::uint32_t DspModel::idOf(std::uint32_t ts, std::uint32_t function) const
{
    auto it = timeslots.find(ts);
    if (it == timeslots.end())
        return 0;
    auto id = it->second.ids.find(function);
    return id == it->second.ids.end() ? 0 : id->second;
}

unsigned long DspModel::count(RequestWord word) const
{
    auto it = counts.find(word);
    return it == counts.end() ? 0 : it->second;
}

void DspModel::inspect(std::ostream& out) const
{
    // One line per touched timeslot, naming the enabled functions from functionNames, or "none" if
    // there are none.
    out << "driver-version " << driverVersion << "\n";
    for (auto const& entry : timeslots) {
        Timeslot const& t = entry.second;
        out << "timeslot " << entry.first << " on";
        bool any = false;
        for (FunctionName const& f : functionNames) {
            if (t.enabled & f.bit) {
                out << " " << f.name << "(id=" << idOf(entry.first, f.bit) << ")";
                any = true;
            }
        }
        if (!any)
            out << " none";
        if (t.vadConfigured)
            out << " vad-params=" << t.vad[0] << "," << t.vad[1] << "," << t.vad[2] << "(v" << t.vadVersion << ")";
        if (t.sdConfigured)
            out << " sd-configured";
        out << " delays=" << t.delays[0] << "," << t.delays[1] << "," << t.delays[2] << " rx-gain=" << t.rxGainDB;
        for (auto const& filter : t.toneFilters)
            out << " tone-filter=" << filter.first << "(en=" << filter.second.en << ",dur=" << filter.second.durThMsec
                << ",lvl=" << filter.second.detLvlDB << ")";
        out << "\n";
    }
}

} // namespace Sim
} // namespace Board
