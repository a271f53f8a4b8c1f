/*
 * Runs the controller's shared-bus test on the shared switch. OnTestBpc stores the bus, the
 * channel range and the seed, reseeds the C library's generator, and hands off to the read, write
 * or disconnect test. Each test answers the command with Success or a bus error. The channel loops
 * draw one byte per channel in rising channel order, which keeps this end's sequence in step with
 * the far end's.
 */
#include "hardware/bus_test.h"

#include "hardware/hw_mux.h"
#include "runtime/ext.h"

#include <time.h>

#include <cstdlib>
#include <iostream>

namespace {

void pauseMicroseconds(long us)
{
    // When nanosleep is interrupted it writes the time still left into t, so the loop sleeps out
    // the rest. Callers pass 500 and 250, well under the one-second limit of the nanosecond field.
    timespec t{0, us * 1000};
    while (::nanosleep(&t, &t) != 0) {
    }
}

// A channel's timeslot on its bus, as the far end of the bus numbers it.
int timeslot(int ch)
{
    // For example, channel 300 is reported as timeslot 44.
    return ch % 128;
}

} // namespace

HwTests* HwTests::instance()
{
    static HwTests tests(*HwMux::instance());
    return &tests;
}

HwTests::HwTests(HwMux& mux) : mux(mux) {}

bool HwTests::OnCommand(LGCP::Command::ConstRef command)
{
    if (!command.testBpc_isSelected())
        return false;
    OnTestBpc(command.get_testBpc());
    return true;
}

void HwTests::PutHeader(std::ostream& os) const
{
    os << "bus " << bus << ": ";
}

unsigned char HwTests::NextByte()
{
    return static_cast<unsigned char>(::random() & 0xFF);
}

void HwTests::OnTestBpc(LGCP::BpcTestParams::ConstRef params)
{
    bus = static_cast<int>(params.get_bus().getValue());
    firstChannel = HwMux::BusChannel(bus, static_cast<int>(params.get_timeslot_start().getValue()));
    // The range is half-open, so a length of 0 touches no channel and the test answers Success.
    endChannel = firstChannel + static_cast<int>(params.get_timeslot_length().getValue());
    // The generator is reseeded on every command, so a test's bytes depend only on its seed and
    // not on earlier tests.
    seed = static_cast<std::uint32_t>(params.get_seed().getValue());
    ::srandom(seed);
    auto const mode = params.get_mode();
    if (mode.read_isSelected())
        TestRead();
    else if (mode.write_isSelected())
        TestWrite();
    else if (mode.disconnect_isSelected())
        TestDisconnect();
    else
        Error(LGCP::ErrorCause::invalidParams);
}

void HwTests::TestRead()
{
    for (int ch = firstChannel; ch < endChannel; ++ch) {
        unsigned char const expected = NextByte();
        unsigned char const got = static_cast<unsigned char>(mux.Read(ch));
        // The first mismatch ends the test. Later channels are neither read nor drawn for.
        if (got != expected) {
            std::cerr << ext::header(this) << "test failed on channel " << timeslot(ch) << " expected "
                      << ext::hex(&expected, &expected + 1) << " read " << ext::hex(&got, &got + 1) << std::endl;
            Error(LGCP::ErrorCause::busError);
            return;
        }
    }
    Success();
}

void HwTests::TestWrite()
{
    for (int ch = firstChannel; ch < endChannel; ++ch)
        mux.Write(ch, NextByte());
    pauseMicroseconds(500);
    ::srandom(seed);
    // The reseed just above restarts the sequence, so this pass expects exactly the bytes the
    // write pass sent, channel by channel.
    for (int ch = firstChannel; ch < endChannel; ++ch) {
        unsigned char const expected = NextByte();
        unsigned char const got = static_cast<unsigned char>(mux.Read(ch));
        if (got != expected) {
            std::cerr << ext::header(this) << "write failed on channel " << timeslot(ch) << " write "
                      << ext::hex(&expected, &expected + 1) << " written " << ext::hex(&got, &got + 1) << std::endl;
            Error(LGCP::ErrorCause::busError);
            return;
        }
    }
    Success();
}

void HwTests::TestDisconnect()
{
    for (int ch = firstChannel; ch < endChannel; ++ch)
        mux.Disable(ch);
    pauseMicroseconds(250);
    Success();
}
