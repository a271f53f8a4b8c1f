// The tone generator of a receiver's timeslot: DTMF strings and the wait tone, stepped by the
// receiver's one timer on the loop's clock, single settings, and SELCAL calls that the driver
// plays by itself.

#include "hardware/tonec_receiver.h"

#include "board/device.h"
#include "board/dtmf.h"
#include "board/record.h"

#include "messages/TERM.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

namespace Hardware {

namespace {

namespace dtmf = Board::Dtmf;

// Amplitude of a DTMF digit whose string names none, and of a SELCAL call without one.
constexpr unsigned short digitAmp = 0x4000;
constexpr unsigned short selcalAmp = 12000;
// The wait-tone burst.
constexpr unsigned short waitFreq = 425;
constexpr unsigned short waitAmp = 2048;
// The pauses: both frequencies at amplitude 0.
constexpr unsigned short silenceFreq = 1000;
// SELCAL calls are four signs; the driver takes no fewer, and further ones are not sent.
constexpr std::size_t selcalSigns = 4;

// What the driver takes of an INTEGER from the controller: its low 16 bits.
unsigned short low16(int value)
{
    return static_cast<unsigned short>(static_cast<unsigned>(value) & 0xFFFFu);
}

// A duration from the controller, held to a range that neither floods the driver nor arms a
// timer of days (a negative value would wrap to one); absent, the default.
unsigned duration(long ms)
{
    return static_cast<unsigned>(std::clamp<long>(ms, TonecReceiver::minDuration, TonecReceiver::maxDuration));
}

unsigned toneDuration(LGCP::TranslateDtmfParams const& p)
{
    return p.toneDuration_isPresent() ? duration(p.get_toneDuration().getValue()) : TonecReceiver::defaultDuration;
}

unsigned pauseDuration(LGCP::TranslateDtmfParams const& p)
{
    return p.pauseDuration_isPresent() ? duration(p.get_pauseDuration().getValue()) : TonecReceiver::defaultDuration;
}

} // namespace

// ---------------------------------------------------------------- the service's requests

bool TonecReceiverService::enableToneGenerator(unsigned ts, unsigned short freq1, unsigned short freq2,
                                               unsigned short amp1, unsigned short amp2)
{
    std::uint8_t record[dtmf::generatorRecordSize] = {};
    Board::RecordWriter(record, sizeof record).u32(ts).u16(freq1).u16(freq2).u16(amp1).u16(amp2);
    if (Board::ioctl(fd(), dtmf::dial, record) < 0) {
        int const error = errno;
        std::cerr << "DTMF_DIAL fail:" << " timeslot=" << ts << " errno=\"" << std::strerror(error) << "\""
                  << std::endl;
        return false;
    }
    return true;
}

void TonecReceiverService::translateSelcal(TonecReceiver& receiver, TERM::SelcalCommand const& command)
{
    unsigned const ts = static_cast<unsigned>(receiver.tonec_timeslot());
    std::string const signs = command.get_signs();
    if (signs.size() < selcalSigns) {
        std::cerr << "SELCAL_DIAL fail:" << " timeslot=" << ts << " incorect signs:" << signs << std::endl;
        return;
    }
    unsigned short const amp = command.amp_isPresent() ? low16(command.get_amp().getValue()) : selcalAmp;
    std::uint8_t record[dtmf::selcalRecordSize] = {};
    Board::RecordWriter(record, sizeof record).u32(ts).u16(amp).bytes(signs.data(), selcalSigns).zeros(2);
    if (Board::ioctl(fd(), dtmf::selcalDial, record) < 0) {
        int const error = errno;
        std::cerr << "SELCAL_DIAL fail:" << " timeslot=" << ts << " errno=\"" << std::strerror(error) << "\""
                  << std::endl;
    }
}

// ---------------------------------------------------------------- the receiver's generator

bool TonecReceiver::enableToneGenerator(unsigned short freq1, unsigned short freq2, unsigned short amp1,
                                        unsigned short amp2)
{
    return TonecReceiverService::instance().enableToneGenerator(static_cast<unsigned>(tonec_timeslot()), freq1, freq2,
                                                                amp1, amp2);
}

bool TonecReceiver::enableSilence()
{
    return enableToneGenerator(silenceFreq, silenceFreq, 0, 0);
}

void TonecReceiver::stopDTMFString()
{
    toneTimer.reset();
    inDTMFTransmit = false;
}

bool TonecReceiver::disableToneGenerator(bool force)
{
    if (!force && !inDTMFTransmit)
        return false;
    // The digits not played stay in dtmfString until the next string replaces them.
    if (inDTMFTransmit)
        stopDTMFString();
    return enableToneGenerator(0, 0, 0, 0);
}

void TonecReceiver::translateDTMF(LGCP::TranslateDtmfParams const& params)
{
    dtmfString = params;
    // A running string goes on with the new contents at its next step.
    if (inDTMFTransmit)
        return;
    inDTMFTransmit = true;
    // The first digit starts at once, without a pause before it.
    on_DTMFPauseFinish(&toneTimer);
}

void TonecReceiver::on_DTMFPauseFinish(Timer*)
{
    auto digits = dtmfString.ref_digits();
    if (digits.empty()) {
        disableToneGenerator(true);
        tone_gen_complete(); // may end the slot: nothing follows
        return;
    }
    unsigned short const amp1 = dtmfString.amp1_isPresent() ? low16(dtmfString.get_amp1().getValue()) : digitAmp;
    unsigned short const amp2 = dtmfString.amp2_isPresent() ? low16(dtmfString.get_amp2().getValue()) : digitAmp;
    // A failed setting is logged by the service; the string goes on.
    enableToneGenerator(low16(digits[0].get_freq1().getValue()), low16(digits[0].get_freq2().getValue()), amp1, amp2);
    digits.erase(digits.begin());
    toneTimer.set(toneDuration(dtmfString), &TonecReceiver::on_DTMFToneFinish, this);
}

void TonecReceiver::on_DTMFToneFinish(Timer*)
{
    enableSilence();
    toneTimer.set(pauseDuration(dtmfString), &TonecReceiver::on_DTMFPauseFinish, this);
}

void TonecReceiver::activateAudibleCall()
{
    // The wait tone takes the timer: a string still running would be left half played, never
    // completed, and would block the strings that follow.
    if (inDTMFTransmit)
        stopDTMFString();
    on_waitPauseFinish(&toneTimer);
}

void TonecReceiver::cancelAudibleCall()
{
    if (inDTMFTransmit)
        return;
    toneTimer.reset();
    disableToneGenerator(true);
}

void TonecReceiver::on_waitPauseFinish(Timer*)
{
    enableToneGenerator(waitFreq, 0, waitAmp, waitAmp);
    toneTimer.set(waitToneMs, &TonecReceiver::on_waitToneFinish, this);
}

void TonecReceiver::on_waitToneFinish(Timer*)
{
    enableSilence();
    toneTimer.set(waitPauseMs, &TonecReceiver::on_waitPauseFinish, this);
}

void TonecReceiver::translateSelcal(TERM::SelcalCommand const& command)
{
    TonecReceiverService::instance().translateSelcal(*this, command);
}

} // namespace Hardware
