#ifndef SLOTS_RTP_H
#define SLOTS_RTP_H
// RTP slots: one media session of the board's kernel RTP engine ("/dev/rtp", one session a
// descriptor) with the TDM channel the driver grants it, an RTCP socket at the local RTP port
// plus one (SDES at the start, BYE "session end" at the end), the session's PD events, and the
// tone and DSP functions of its channel, whose events go to the controller as signals.
//
// RtpFactory builds them from `rtp` creates without `radio` (radio sessions are another
// factory's) and reports the board's codec channel counts from "/dev/voice".
//
// Address texts are taken only as plain dotted quads; a port whose RTCP port (port + 1) would
// wrap past 65535 is refused. A payload change restarts the session: the old one is torn down
// before the new one asks for the channel, and its events are watched from then on; the new
// session's input is on when the old one's was, and so are its PD events; a failed restart
// reports `abort`. A session whose event descriptor fails (a read error, a record cut short, an
// error or hang-up without data) is no longer watched for events, once logged.

#include "server/slot_factory.h"
#include "slots/tone_dsp_slot.h"
#include "slots/voice_codecs.h"

#include "board/rtp.h"
#include "runtime/event.h"
#include "runtime/fd.h"

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

namespace RTPC {
class Msg;
}

class RtpSlot : public ToneDspSlot {
public:
    // Keeps a duplicate of the session descriptor and a copy of its record; does not talk to
    // the driver. `channel` must not change while the slot lives (the mix-ins' timeslot).
    RtpSlot(int channel, Fd const& device, Board::rtp_connection_params const& params);
    // Sends the BYE, closes the RTCP socket and undoes the tone and DSP settings.
    ~RtpSlot() override;

    // Reports the output and then the input stream on, both on `channel`.
    void IAfterCreate() override;
    // Tears the session down, closes it and switches the channel's output off; the slot goes
    // at once.
    bool IBeforeDestroy() override;
    bool Ioctl(LGCP::IoctlParams::ConstRef params) override;
    bool IOnOutputStream() override;
    // Switches the session's input on, unless the radio squelch does that.
    bool IOnInputStream() override;
    void IOnOutputRelease() override;
    void IOnInputRelease() override;
    int IGetTransmitChannel() override;
    int IGetReceiveChannel() override;
    char const* GetName() const override;

    // Starts RTCP towards `peer` on a duplicate of `socket` and sends the SDES.
    void startRTPC(Fd const& socket, sockaddr_in const& peer);
    void setTransmissionDependOnSQU(bool on) { transmissionDependOnSQU = on; }
    bool enablePD(LGCP::PDParams::ConstRef params);
    bool disablePD();
    // Tears the current session down and begins it again, with the current record, on a new
    // descriptor that asks for the same channel, with the input and PD events as they were.
    // False leaves the slot without a session.
    bool restart();
    // alaw 8, ulaw 0, anything else the receive payload type the slot was built with.
    int translate_payload(LGCP::CodecMode::ConstRef mode) const;

    // For the tests and the radio slots.
    Board::rtp_connection_params const& sessionParams() const { return params; }
    int sessionFd() const { return device.lowlevel_fd(); }
    int watchedFd() const { return deviceEvent.lowlevel_fd(); }
    bool isInputOn() const { return inputOn; }
    // The echo canceller of the channel, as a create asks for it.
    bool echoCancelOnCreate(bool on) { return echoCancel(on); }
    // "rtp[<channel>]: ", the start of the slot's log lines.
    void PutHeader(std::ostream& os) const;

protected:
    Fd device;
    bool inputOn = false;
    bool transmissionDependOnSQU = false;

private:
    void OnRtpEvent(int fd, short revents);
    int send(RTPC::Msg const& msg);
    // The three teardown steps and PD off on the current session, then closes it.
    void endSession();
    // A payload change: the new payload type into `field`, then a restart. False (with the
    // `abort`) when the restart fails.
    bool changePayload(std::uint16_t Board::rtp_connection_params::*field, int payload);
    // PD events on with the time-out; logs the outcome.
    bool setPdEvents(std::int32_t timeout);

    int const channel;
    Event deviceEvent;
    Board::rtp_connection_params params;
    sockaddr_in rtcpPeer{};
    Fd rtcpSocket;
    std::uint32_t const initialRxPt;
    // The time-out of the PD events while they are on.
    std::optional<std::int32_t> pdTimeout;
};

class RtpFactory : public SlotFactory {
public:
    // The program's factory, built (and linked into the chain) on the first call.
    static RtpFactory* instance();

    char const* GetName() const override;
    // An RTP slot for an `rtp` create without `radio`; null for any other create and when the
    // session cannot be made.
    Slot* INewSlot(LGCP::CreateParams::ConstRef params) override;
    // The codec channel counts, asked of "/dev/voice" anew.
    void Query(LGCP::Resources& resources) override;

    // The RTP payload type of a session payload (0 for a payload without one).
    static int translateCodec(TERM::Payload::NamedNumber payload);
    // A direction's payload type: the direction's own only when it switches between A-law and
    // µ-law, else the session's.
    static int translateCodec(TERM::Payload::NamedNumber session, TERM::Payload::NamedNumber direction);
    // A dotted-quad address as a number (127.0.0.1 is 0x7F000001); none for any other text.
    static std::optional<std::uint32_t> parseAddress(std::string const& text);

    // A create's session made ready: its record, its RTCP socket bound to the local RTCP port and
    // a fresh descriptor of the RTP engine, not yet begun.
    struct Prepared {
        Board::rtp_connection_params params;
        Fd socket;
        Fd device;
        // The far end's RTCP address: its RTP port + 1.
        sockaddr_in rtcpPeer() const;
    };
    // Checks what an `rtp` create asks for (payload, addresses, ports) and makes its session
    // ready; false, with one log line after `header`, when anything is refused. The RTCP socket
    // takes address reuse only when `reuseAddress` says so: without it a port in use refuses
    // the create.
    static bool Prepare(LGCP::view::CreateRtpParams::ConstRef request,
                        std::function<void(std::ostream&)> const& header, Prepared& out,
                        bool reuseAddress = true);

    void PutHeader(std::ostream& os) const;

    unsigned g729() const { return codecs.g729; }
    unsigned g723() const { return codecs.g723; }
    unsigned g711() const { return codecs.g711; }
    unsigned g711mcc() const { return codecs.g711mcc; }
    unsigned universal() const { return codecs.universal; }

    void IQuery();

private:
    RtpFactory();

    VoiceCodecChannels codecs;
};

#endif
