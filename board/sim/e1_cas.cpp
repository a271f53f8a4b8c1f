/*
 * Simulates the E1 CAS device as a fixed array of trunks, each with a line per timeslot holding
 * its open state and its receive and transmit signalling bits. Value requests open or close a
 * trunk by number. Record requests set a line's transmit bits or read a line back, and both need
 * the trunk open first. command() parses the control socket's words and stores incoming bits with
 * receive(). Only a change on an open line of an open trunk injects a 12-byte report to the
 * device's opens. With forget set, the last close resets every trunk and line.
 */
#include "board/sim/e1_cas.h"

#include "board/e1_cas.h"
#include "board/record.h"
#include "board/sim/core.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ostream>

namespace Board {
namespace Sim {

namespace cas = ::Board::E1Cas;

namespace {

bool validTrunk(long path)
{
    return path >= 0 && path < E1Cas::trunks;
}

// Timeslot 0 carries the frame alignment, 16 the signalling itself: no channel there.
bool voiceTimeslot(std::int32_t timeslot)
{
    return timeslot > 0 && timeslot < E1Cas::timeslots && timeslot != 16;
}

// Decimal only, at most ten digits: with limit 31, "31" passes, "32" fails, and "", "+1" or "3a"
// fail.
bool parseNumber(std::string const& text, long limit, long& value)
{
    if (text.empty() || text.size() > 10)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value <= limit;
}

// "0x9" or decimal, one byte.
bool parseBits(std::string const& text, long& value)
{
    // The hex form takes one or two digits: "0x9" gives 9 and "0x1F0" is too long. A bare "0x"
    // falls through to the decimal parse, which fails on the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        if (text.size() > 4)
            return false;
        char* end = nullptr;
        value = std::strtol(text.c_str() + 2, &end, 16);
        return *end == '\0';
    }
    return parseNumber(text, 255, value);
}

std::string hexByte(unsigned v)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

} // namespace

int E1Cas::onOpen(Channel&)
{
    // Counts opens so that onClose can tell when the last one goes.
    ++opens;
    return 0;
}

void E1Cas::onClose(Channel&)
{
    // Guarded so that a close with no counted open never takes the count below zero.
    if (opens > 0)
        --opens;
    // Only the last close, and only with forget set, closes every trunk and line and clears their
    // transmit bits; receive bits stay, so inspect may still list those lines.
    if (opens > 0 || !forget)
        return;
    for (Trunk& t : trunks_) {
        t.open = false;
        for (Line& l : t.lines) {
            l.open = false;
            l.tx = 0;
        }
    }
}

long E1Cas::onRequest(Channel&, RequestWord word, RequestArg const& arg)
{
    if (word == cas::openTrunk || word == cas::closeTrunk) {
        // Trunk words take the trunk number as a plain value; a record fails with EFAULT.
        if (arg.isRecord)
            return -EFAULT;
        if (!validTrunk(arg.value))
            return -EINVAL;
        Trunk& t = trunks_[static_cast<unsigned>(arg.value)];
        if (word == cas::openTrunk) {
            t.open = true;
            return 0;
        }
        // Closing a trunk that is not open fails with ENXIO; otherwise every line on it is closed
        // and its transmit bits cleared.
        if (!t.open)
            return -ENXIO;
        t.open = false;
        for (Line& l : t.lines) {
            l.open = false;
            l.tx = 0;
        }
        return 0;
    }
    if (word != cas::channelCommand && word != cas::readBits)
        return -ENOTTY;
    if (!arg.isRecord || !arg.record)
        return -EFAULT;
    return word == cas::channelCommand ? channelCommand(arg.record) : readBits(arg.record);
}

long E1Cas::channelCommand(void* record)
{
    RecordReader r(record, cas::commandRecordSize);
    // Record layout: trunk, timeslot, an ignored receive byte, the transmit byte, two padding
    // bytes, then the close flag.
    std::int32_t const path = r.i32();
    std::int32_t const timeslot = r.i32();
    r.u8(); // rx: nothing to set
    std::uint8_t const tx = r.u8();
    r.skip(2);
    std::int32_t const close = r.i32();
    // close must be exactly 0, which opens the line, or 1, which closes it; timeslot 0 or 16 fails
    // with EINVAL.
    if (!validTrunk(path) || !voiceTimeslot(timeslot) || (close != 0 && close != 1))
        return -EINVAL;
    Trunk& t = trunks_[static_cast<unsigned>(path)];
    if (!t.open)
        return -ENXIO;
    Line& l = t.lines[static_cast<unsigned>(timeslot)];
    // Each command overwrites the transmit bits: 0x1A on an open line is kept as 0xA, and a
    // closing line gets 0.
    l.open = close == 0;
    // Signalling is four bits (ABCD); the driver sends no more.
    l.tx = l.open ? static_cast<std::uint8_t>(tx & 0xF) : 0;
    return 0;
}

long E1Cas::readBits(void* record)
{
    RecordReader r(record, cas::channelRecordSize);
    std::int32_t const path = r.i32();
    std::int32_t const timeslot = r.i32();
    // Unlike commands, reads accept any timeslot, 0 and 16 included.
    if (!validTrunk(path) || timeslot < 0 || timeslot >= timeslots)
        return -EINVAL;
    Trunk const& t = trunks_[static_cast<unsigned>(path)];
    if (!t.open)
        return -ENXIO;
    Line const& l = t.lines[static_cast<unsigned>(timeslot)];
    // The answer overwrites the caller's record in place with trunk, timeslot, receive bits,
    // transmit bits and two zero bytes.
    RecordWriter(record, cas::channelRecordSize).i32(path).i32(timeslot).u8(l.rx).u8(l.tx).zeros(2);
    return 0;
}

bool E1Cas::receive(int path, int timeslot, std::uint8_t rx, std::uint8_t (&record)[12])
{
    // No range check here: command() has already parsed path and timeslot within range.
    Trunk& t = trunks_[static_cast<unsigned>(path)];
    Line& l = t.lines[static_cast<unsigned>(timeslot)];
    // The bits are stored even on a closed trunk or line, so a later read sees them; a report is
    // made only for a change on an open line of an open trunk.
    bool const changed = l.rx != rx;
    l.rx = rx;
    if (!changed || !t.open || !l.open)
        return false;
    RecordWriter(record, sizeof record).i32(path).i32(timeslot).u8(l.rx).u8(l.tx).zeros(2);
    return true;
}

void E1Cas::inspect(std::ostream& out) const
{
    for (int n = 0; n < trunks; ++n) {
        Trunk const& t = trunk(n);
        out << "trunk " << n << " " << (t.open ? "open" : "closed") << "\n";
        for (int ts = 0; ts < timeslots; ++ts) {
            Line const& l = t.lines[static_cast<unsigned>(ts)];
            // Lines that are closed and have both bit sets at zero are left out.
            if (l.open || l.rx || l.tx)
                out << "channel " << n << " " << ts << " " << (l.open ? "open" : "closed") << " rx "
                    << hexByte(l.rx) << " tx " << hexByte(l.tx) << "\n";
        }
    }
}

std::string E1Cas::command(Core& core, std::vector<std::string> const& w)
{
    Device* d = core.device(cas::path);
    E1Cas* model = d ? dynamic_cast<E1Cas*>(d->model) : nullptr;
    if (!model)
        return std::string("error no CAS model on ") + cas::path + "\n";
    // Exactly the command word plus trunk, timeslot and bits.
    if (w.size() != 4)
        return "error usage: cas TRUNK TIMESLOT RX\n";
    long path = 0, timeslot = 0, rx = 0;
    if (!parseNumber(w[1], trunks - 1, path))
        return "error bad trunk " + w[1] + " (0 to " + std::to_string(trunks - 1) + ")\n";
    if (!parseNumber(w[2], timeslots - 1, timeslot))
        return "error bad timeslot " + w[2] + " (0 to " + std::to_string(timeslots - 1) + ")\n";
    // The range check also catches a negative hex value such as "0x-1", which parseBits accepts.
    if (!parseBits(w[3], rx) || rx < 0 || rx > 255)
        return "error bad bits " + w[3] + " (0 to 255)\n";
    std::uint8_t record[12];
    if (!model->receive(static_cast<int>(path), static_cast<int>(timeslot), static_cast<std::uint8_t>(rx), record))
        return "ok kept\n";
    // inject answers how many opens took the report; that count goes back to the caller.
    int const taken = core.inject(cas::path, std::string(reinterpret_cast<char const*>(record), sizeof record));
    return "ok reported " + std::to_string(taken) + "\n";
}

} // namespace Sim
} // namespace Board
