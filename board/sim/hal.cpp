/*
 * Routes the hal device's requests by word: each known word needs a record, then goes to the byte
 * reads and LED write, the clock select, the SPI register access or the switch commands, all on
 * one shared switch, clock and line set. repeats() uses the last-read values that onByte keeps,
 * and the switch's current state, to let the trace skip reads that found nothing new and disables
 * of outputs already off. inspect() and the text helpers render the whole state for the control
 * socket.
 */
#include "board/sim/hal.h"

#include "board/hal.h"
#include "board/record.h"
#include "runtime/clock.h"

#include <cerrno>
#include <cstdio>
#include <ostream>

namespace Board {
namespace Sim {

namespace hal = ::Board::Hal;

long Hal::onClock(RequestArg const& arg)
{
    // The source is the record's first 32-bit integer; e.g. 8 or -1 fails with EINVAL and keeps
    // the previous select.
    RecordReader r(arg.record, hal::clockRecordSize);
    std::int32_t const source = r.i32();
    if (source < 0 || source >= clockSources)
        return -EINVAL;
    clock_ = source;
    ++counts_.clock;
    return 0;
}

long Hal::onRegister(RequestWord word, RequestArg const& arg)
{
    // Without line interfaces every register access fails with ENODEV before its record is read.
    if (!lines_.present())
        return -ENODEV;
    // Record order is port, register, value; a read carries the value byte too and ignores it.
    RecordReader r(arg.record, hal::registerRecordSize);
    std::uint8_t const port = r.u8();
    std::uint8_t const reg = r.u8();
    std::uint8_t const value = r.u8();
    if (!BriLines::validPort(port))
        return -EINVAL;
    if (word == hal::spiWrite) {
        ++lines_.counts().write;
        lines_.set(port, reg, value);
        return 0;
    }
    ++lines_.counts().read;
    // The register's byte comes back as the request's result, not through the record.
    return lines_.get(port, reg);
}

long Hal::onByte(RequestWord word, RequestArg const& arg)
{
    auto* byte = static_cast<std::uint8_t*>(arg.record);
    if (word == hal::dipRead) {
        *byte = dip_;
        // repeats() compares the next read against this, so an unchanged value reads as a repeat.
        lastDipRead_ = dip_;
    } else if (word == hal::powerRead) {
        *byte = power_;
        lastPowerRead_ = power_;
    } else {
        leds_ = *byte;
        ++ledCount_;
        // The history keeps the latest ledsKept writes, e.g. the 65th pushes out the first, while
        // ledCount_ counts them all.
        ledWrites_.push_back(LedWrite{Mux::milliseconds(), leds_});
        if (ledWrites_.size() > ledsKept)
            ledWrites_.pop_front();
    }
    return 0;
}

long Hal::onRequest(Channel&, RequestWord word, RequestArg const& arg)
{
    if (word == hal::dipRead || word == hal::powerRead || word == hal::ledWrite) {
        if (!arg.isRecord || !arg.record)
            return -EFAULT;
        return onByte(word, arg);
    }
    if (word == hal::clockSelect || word == hal::spiRead || word == hal::spiWrite) {
        if (!arg.isRecord || !arg.record)
            return -EFAULT;
        return word == hal::clockSelect ? onClock(arg) : onRegister(word, arg);
    }
    if (word != hal::muxConnect && word != hal::muxDisable && word != hal::muxConstant && word != hal::muxRead)
        return -ENOTTY;
    if (!arg.isRecord || !arg.record)
        return -EFAULT;
    if (word == hal::muxDisable) {
        RecordReader r(arg.record, hal::channelRecordSize);
        std::int32_t const output = r.i32();
        if (!TdmSwitch::valid(output))
            return -EINVAL;
        ++counts_.disable;
        // Checked before disabling, since afterwards the output is off either way.
        if (switch_.output(output).kind == TdmSwitch::Output::Off)
            ++counts_.repeated;
        switch_.disable(output);
        return 0;
    }
    // Connect, constant and read share a record: the channel, then the source for connect, the
    // byte for constant, or room for the byte read.
    RecordReader r(arg.record, hal::connectRecordSize);
    std::int32_t const channel = r.i32();
    std::int32_t const value = r.i32();
    if (!TdmSwitch::valid(channel))
        return -EINVAL;
    if (word == hal::muxConnect) {
        if (!TdmSwitch::valid(value))
            return -EINVAL;
        ++counts_.connect;
        switch_.connect(channel, value);
    } else if (word == hal::muxConstant) {
        ++counts_.constant;
        // Only the low byte is kept: 0x1D5 sets 0xD5.
        switch_.constant(channel, static_cast<std::uint8_t>(value));
    } else {
        ++counts_.read;
        RecordWriter w(arg.record, hal::channelValueRecordSize);
        // The record is rewritten with the channel and the byte the switch gives for it.
        w.i32(channel).i32(switch_.read(channel));
    }
    return 0;
}

bool Hal::repeats(Channel&, RequestWord word, RequestArg const& arg) const
{
    // Mirrors onRequest's checks, so a read without a record or a disable that fails is never a
    // repeat. Before the first read the remembered value is -1, which no byte equals, so that read
    // is traced.
    if (word == hal::dipRead)
        return arg.isRecord && arg.record && lastDipRead_ == dip_;
    if (word == hal::powerRead)
        return arg.isRecord && arg.record && lastPowerRead_ == power_;
    if (word != hal::muxDisable || !arg.isRecord || !arg.record)
        return false;
    RecordReader r(arg.record, hal::channelRecordSize);
    std::int32_t const output = r.i32();
    return TdmSwitch::valid(output) && switch_.output(output).kind == TdmSwitch::Output::Off;
}

std::string Hal::outputText(std::int32_t channel) const
{
    std::string text = "output " + std::to_string(channel);
    if (!TdmSwitch::valid(channel))
        return text + " none";
    TdmSwitch::Output const& o = switch_.output(channel);
    switch (o.kind) {
    case TdmSwitch::Output::Fed:
        return text + " source " + std::to_string(o.source);
    case TdmSwitch::Output::Constant: {
        char byte[8];
        std::snprintf(byte, sizeof byte, "0x%02X", o.byte);
        return text + " constant " + byte;
    }
    case TdmSwitch::Output::Off:
        break;
    }
    return text + " off";
}

void Hal::inspect(std::ostream& out) const
{
    out << "switch channels " << TdmSwitch::channels << "\n"
        << "requests connect " << counts_.connect << " disable " << counts_.disable << " constant "
        << counts_.constant << " read " << counts_.read << "\n"
        << "repeated disables " << counts_.repeated << "\n"
        << "outputs driven " << switch_.driven() << "\n";
    for (std::int32_t ch : switch_.drivenOutputs())
        out << outputText(ch) << "\n";
    for (auto const& l : switch_.lineBytes())
        out << "line " << l.first << " " << byteText(l.second) << "\n";
    for (auto const& l : switch_.stuckBytes())
        out << "stuck " << l.first << " " << byteText(l.second) << "\n";
    out << "clock source " << clock_ << " selects " << counts_.clock << "\n"
        << "spi " << (lines_.present() ? "present" : "absent") << " reads " << lines_.counts().read << " writes "
        << lines_.counts().write << "\n";
    for (int port = 0; port < BriLines::ports; ++port)
        out << registersText(port) << "\n";
    out << "dip " << byteText(dip_) << "\n"
        << "power " << static_cast<int>(power_) << "\n"
        << "leds " << byteText(leds_) << " writes " << ledCount_ << "\n";
    for (LedWrite const& w : ledWrites_)
        out << "led t=" << w.ms << " " << byteText(w.byte) << "\n";
}

std::string Hal::byteText(std::uint8_t byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

std::string Hal::registersText(int port) const
{
    std::string text = "port " + std::to_string(port);
    // Only these registers are listed, each read through the line model.
    for (int reg : {48, 50, 51, 52, 53, 54, 55, 87})
        text += " r" + std::to_string(reg) + "=" + byteText(lines_.get(port, reg));
    return text;
}

} // namespace Sim
} // namespace Board
