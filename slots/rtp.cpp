/*
 * Creates and runs RTP slots, each one session of the kernel media engine on the RTP device.
 * RtpFactory::Prepare checks a create request, binds the UDP socket for RTCP on the source port
 * plus one, opens the session device and fills the connection record. INewSlot then begins the
 * session on any channel, builds the RtpSlot and sends the SDES. The slot drains the device's
 * events and answers the controller's ioctls. A payload change restarts the session on the same
 * channel, and the destructor sends the BYE.
 */
#include "slots/rtp.h"

#include "slots/rtcp.h"

#include "asn1/printer.h"
#include "board/device_names.h"
#include "hardware/hw_mux.h"
#include "runtime/ext.h"
#include "server/param_range.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace {

// The text of an errno, for log lines.
char const* errorText(int error) { return std::strerror(error); }

// The driver's requests on a session descriptor. An invalid descriptor fails like a refused
// request (EBADF), which the callers that do not check results rely on.
int request(Fd const& fd, Board::RequestWord word, void* record)
{
    if (!fd.is_valid()) {
        errno = EBADF;
        return -1;
    }
    return Board::ioctl(fd.lowlevel_fd(), word, record);
}

// Clears the session's PD events; used both at teardown and when the controller disables PD. Gives
// the request's result, -1 with errno set when it fails.
int resetPdEvents(Fd const& fd)
{
    std::uint8_t type[Board::rtpEventTypeSize];
    Board::packEventType(Board::RTP_EVENT_PD, type);
    return request(fd, Board::RTP_RESET_EVENT, type);
}

// Begins a session with `params` on `fd` and asks for channel `tdm` (-1: any). The channel the
// driver grants, or -1 with `failed` saying why.
int beginSession(Fd const& fd, Board::rtp_connection_params const& params, std::int32_t tdm, std::string& failed)
{
    // The parameters are packed into the driver's record layout before the begin request, and the
    // channel request follows only once the session has begun.
    std::uint8_t record[Board::rtpConnectionParamsSize];
    Board::pack(params, record);
    if (request(fd, Board::RTP_BEGIN_SESSION, record) < 0) {
        failed = "begin session fail !!! ";
        return -1;
    }
    Board::rtp_channel_info info;
    // -1 lets the driver choose; restart passes the slot's own channel so the new session keeps
    // the switch paths set on it.
    info.tdm = tdm;
    std::uint8_t channel[Board::rtpChannelInfoSize];
    Board::pack(info, channel);
    if (request(fd, Board::RTP_ADD_CHANNEL, channel) < 0) {
        failed = "add channel fail !!!";
        return -1;
    }
    // The driver writes the granted channel back into the same record, so it is unpacked from the
    // buffer after the request.
    std::int32_t const granted = Board::unpack(channel).tdm;
    if (granted < 0) {
        // No channel of the switch: the session could carry nothing.
        failed = "add channel fail !!! (negative channel " + std::to_string(granted) + ")";
        return -1;
    }
    return granted;
}

// Non-blocking, so OnRtpEvent's read loop ends with EAGAIN instead of holding up the event loop.
// Callers read errno after an invalid result.
Fd openSession()
{
    return Fd(Board::open(GetRtpDevName(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

} // namespace

// ---------------------------------------------------------------- slot

RtpSlot::RtpSlot(int channel, Fd const& device, Board::rtp_connection_params const& params)
    : ToneDspSlot(channel), device(device), channel(channel), params(params), initialRxPt(params.rx_pt)
{
    // The device is watched for readable events from construction on; OnRtpEvent drains them.
    deviceEvent.Bind("RtpSlot::OnRtpEvent", &RtpSlot::OnRtpEvent, this);
    deviceEvent.Schedule(this->device, POLLIN);
}

RtpSlot::~RtpSlot()
{
    // The BYE goes out before the RTCP socket closes. Its send result is not checked, so a failed
    // send is simply lost.
    send(RTPC::sessionEnd(params.ssrc));
    rtcpSocket.close();
    TonecReceiver::CleanBeforeDestroy();
    DSProcReceiver::CleanBeforeDestroy();
    deviceEvent.Release();
}

void RtpSlot::PutHeader(std::ostream& os) const
{
    os << "rtp[" << channel << "]: ";
}

// Called by INewSlot right after construction; the SDES is sent at once, so the peer has the CNAME
// from the session's start.
void RtpSlot::startRTPC(Fd const& socket, sockaddr_in const& peer)
{
    rtcpPeer = peer;
    rtcpSocket = socket;
    send(RTPC::sessionStart(params.ssrc));
}

int RtpSlot::send(RTPC::Msg const& msg)
{
    return RTPC::send(rtcpSocket, rtcpPeer, msg);
}

void RtpSlot::IAfterCreate()
{
    OnChangeOutputStream(true);
    OnChangeInputStream(true);
}

// Each teardown step is sent without checking its result. On a closed device every request fails
// with EBADF and does nothing else, so endSession may run both in restart and in IBeforeDestroy.
void RtpSlot::endSession()
{
    for (Board::RequestWord const step : Board::rtpTeardownSteps)
        request(device, step, nullptr);
    resetPdEvents(device);
    device.close();
    deviceEvent.Release();
}

bool RtpSlot::IBeforeDestroy()
{
    endSession();
    HwMux::instance()->Disable(channel);
    return true;
}

bool RtpSlot::IOnOutputStream()
{
    return true;
}

bool RtpSlot::IOnInputStream()
{
    // When transmission depends on SQU the TDM-to-IP direction is not switched on here. inputOn
    // records whether it was, so restart can switch it on again.
    if (!transmissionDependOnSQU) {
        request(device, Board::RTP_INPUT_ON, nullptr);
        inputOn = true;
    }
    return true;
}

void RtpSlot::IOnOutputRelease() {}

void RtpSlot::IOnInputRelease()
{
    // Sent even when input was never switched on; the result is not checked.
    request(device, Board::RTP_INPUT_OFF, nullptr);
    inputOn = false;
}

int RtpSlot::IGetTransmitChannel()
{
    return channel;
}

int RtpSlot::IGetReceiveChannel()
{
    return channel;
}

char const* RtpSlot::GetName() const
{
    return "rtp";
}

// A-law maps to payload type 8 and µ-law to 0. Any other mode falls back to the rx payload the
// session was created with: after a switch to A-law, an unknown decoder mode returns to the
// original rx type.
int RtpSlot::translate_payload(LGCP::CodecMode::ConstRef mode) const
{
    if (mode.is(LGCP::CodecMode::alaw))
        return 8;
    if (mode.is(LGCP::CodecMode::ulaw))
        return 0;
    return static_cast<int>(initialRxPt);
}

bool RtpSlot::restart()
{
    // The old session gives its channel back before the new one asks for it; otherwise the
    // driver would have to grant the channel twice, or give the new session another one.
    endSession();
    // From here a false result means the old session is already gone; changePayload then aborts
    // the slot.
    Fd fresh = openSession();
    if (!fresh.is_valid())
        return false;
    std::string failed;
    int const granted = beginSession(fresh, params, channel, failed);
    if (granted < 0)
        return false;
    if (granted != channel) {
        // The switch paths and the tone and DSP functions are set on our channel; a session
        // on another one would leave them behind.
        for (Board::RequestWord const step : Board::rtpTeardownSteps)
            request(fresh, step, nullptr);
        return false;
    }
    // The new descriptor replaces the old one only after the channel matched; on every false
    // return the fresh descriptor is dropped instead.
    device = std::move(fresh);
    deviceEvent.Schedule(device, POLLIN);
    // The new session goes on as the old one went: a live call's TDM to IP direction, and the
    // PD events the controller asked for.
    if (inputOn)
        request(device, Board::RTP_INPUT_ON, nullptr);
    if (pdTimeout)
        setPdEvents(*pdTimeout);
    return true;
}

// field points at tx_pt or rx_pt, so encoder and decoder changes share one path. The new value is
// stored before restart because beginSession reads params.
bool RtpSlot::changePayload(std::uint16_t Board::rtp_connection_params::*field, int payload)
{
    std::uint16_t const before = params.*field;
    params.*field = static_cast<std::uint16_t>(payload);
    if (restart())
        return true;
    // Kept as it was, so that asking for the same payload again tries again.
    params.*field = before;
    std::cerr << ext::header(this) << "fail to restart RTP session!" << std::endl;
    // With the old session ended and no new one, the slot is aborted.
    OnAbort(0);
    return false;
}

bool RtpSlot::enablePD(LGCP::PDParams::ConstRef pd)
{
    // The controller's timeout is passed on as a signed 32-bit value.
    return setPdEvents(static_cast<std::int32_t>(pd.get_timeout().getValue()));
}

// pdTimeout holds the last timeout the driver accepted, so restart can set the same PD events on
// the new session; a refused request clears it.
bool RtpSlot::setPdEvents(std::int32_t timeout)
{
    Board::rtp_pd_params p;
    p.timeout = timeout;
    std::uint8_t record[Board::rtpPdParamsSize];
    Board::pack(p, record);
    if (request(device, Board::RTP_SET_EVENT, record) < 0) {
        int const error = errno;
        std::cerr << ext::header(this) << "RTP SET EVENT PD fail:" << " errno=\"" << errorText(error) << "\""
                  << std::endl;
        pdTimeout.reset();
        return false;
    }
    std::clog << ext::header(this) << "RTP SET EVENT PD " << "timeout=" << p.timeout << std::endl;
    pdTimeout = timeout;
    return true;
}

bool RtpSlot::disablePD()
{
    // pdTimeout is cleared only when the driver accepted the reset; after a refused reset it keeps
    // its value.
    if (resetPdEvents(device) < 0) {
        int const error = errno;
        std::cerr << ext::header(this) << "RTP RESET EVENT PD fail:" << " errno=\"" << errorText(error) << "\""
                  << std::endl;
        return false;
    }
    std::clog << ext::header(this) << "RTP RESET EVENT PD" << std::endl;
    pdTimeout.reset();
    return true;
}

// Reads whole event records until the non-blocking read gives EAGAIN, and passes each on to
// processRtpEvent as an rtp_event. Read errors other than EINTR, and short records, stop the watch
// on the device.
void RtpSlot::OnRtpEvent(int, short revents)
{
    if (!(revents & POLLIN)) {
        // Nothing to read, and the descriptor would be reported again on every pass: the
        // session's events are no longer watched. The media run in the driver regardless.
        if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
            std::cerr << ext::header(this) << "rtp device failed, events no longer read" << std::endl;
            deviceEvent.Release();
        }
        return;
    }
    for (;;) {
        std::uint8_t record[Board::rtpEventSize];
        // A device already closed by endSession is treated like a read failing with EBADF, which
        // releases the watch.
        ssize_t const n = device.is_valid() ? Board::read(device.lowlevel_fd(), record, sizeof record) : -1;
        if (n < 0) {
            int const error = device.is_valid() ? errno : EBADF;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return;
            std::cerr << ext::header(this) << "fail to read from rtp: " << errorText(error) << std::endl;
            // A descriptor that keeps failing would wake the loop on every pass.
            if (error != EINTR)
                deviceEvent.Release();
            return;
        }
        if (static_cast<std::size_t>(n) != sizeof record) {
            // The driver gives whole records; anything else is a broken device, not worth
            // spinning the loop on.
            std::cerr << ext::header(this) << "fail to read from rtp: short record of " << n << " bytes"
                      << std::endl;
            deviceEvent.Release();
            return;
        }
        Board::rtp_event_record const e = Board::unpackEvent(record);
        std::clog << ext::header(this) << "rtp event: " << " type=" << e.type << std::endl;
        rtp_event event;
        event.type = e.type;
        event.value = e.value;
        event.timeout = e.timeout;
        processRtpEvent(event);
    }
}

// The detector, DTMF, DSP and rx-gain handlers give an empty optional for requests that are not
// theirs; the first that takes the request decides the result. The remaining kinds are checked in
// turn, and an unknown kind gives false.
bool RtpSlot::Ioctl(LGCP::IoctlParams::ConstRef p)
{
    if (auto const done = detectorIoctl(p))
        return *done;
    if (auto const done = dtmfIoctl(p))
        return *done;
    if (auto const done = dspIoctl(p))
        return *done;
    if (auto const done = rxGainIoctl(p))
        return *done;
    if (p.activateWaitTone_isSelected()) {
        activateAudibleCall();
        return true;
    }
    if (p.deactivateWaitTone_isSelected()) {
        cancelAudibleCall();
        return true;
    }
    if (p.pd_enable_isSelected())
        return enablePD(p.get_pd_enable());
    if (p.pd_disable_isSelected())
        return disablePD();
    if (p.encoder_mode_isSelected()) {
        std::clog << ext::header(this) << "do restart RTP session (change tx payload):"
                  << ASN1::asValueNotation(p.kind());
        int const payload = translate_payload(p.get_encoder_mode());
        // Same payload as now: no restart, so a repeated request leaves the session untouched.
        if (payload == params.tx_pt) {
            std::clog << " - Nothing to do" << std::endl;
            return true;
        }
        // The line waits for the outcome; a failure writes its own.
        if (!changePayload(&Board::rtp_connection_params::tx_pt, payload)) {
            std::clog << std::endl;
            return false;
        }
        std::clog << " - OK" << std::endl;
        return true;
    }
    if (p.decoder_mode_isSelected()) {
        int const payload = translate_payload(p.get_decoder_mode());
        if (payload == params.rx_pt)
            return true;
        // A decoder change restarts the session without the progress line the encoder path writes;
        // failures still log and abort the slot.
        return changePayload(&Board::rtp_connection_params::rx_pt, payload);
    }
    if (p.selcal_isSelected()) {
        translateSelcal(TERM::SelcalCommand(p.get_selcal()));
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- factory

RtpFactory* RtpFactory::instance()
{
    // Built on the first call; its constructor runs the codec query once.
    static RtpFactory factory;
    return &factory;
}

RtpFactory::RtpFactory()
{
    IQuery();
}

char const* RtpFactory::GetName() const
{
    return "RTP";
}

void RtpFactory::PutHeader(std::ostream& os) const
{
    os << "rtp[" << codecs.g723 << "," << codecs.g729 << "," << codecs.g711 << "," << codecs.universal << "]: ";
}

// Maps the controller's payload names to RTP payload type numbers: A-law 8, µ-law 0, G.723 4,
// G.729 18, G.728 15, and 136 and 128 for the mcc forms. Any other name gives 0.
int RtpFactory::translateCodec(TERM::Payload::NamedNumber payload)
{
    switch (payload) {
    case TERM::Payload::ptG711_Alaw: return 8;
    case TERM::Payload::ptG711_Ulaw: return 0;
    case TERM::Payload::ptG723: return 4;
    case TERM::Payload::ptG729: return 18;
    case TERM::Payload::ptG711mcc_Alaw: return 136;
    case TERM::Payload::ptG711mcc_Ulaw: return 128;
    case TERM::Payload::ptG728: return 15;
    default: return 0;
    }
}

// A direction's own payload wins only when it differs from the session's and is plain G.711. On a
// G.729 session, rx A-law gives 8, while rx G.723 still gives 18.
int RtpFactory::translateCodec(TERM::Payload::NamedNumber session, TERM::Payload::NamedNumber direction)
{
    if (direction != session && (direction == TERM::Payload::ptG711_Alaw || direction == TERM::Payload::ptG711_Ulaw))
        return translateCodec(direction);
    return translateCodec(session);
}

std::optional<std::uint32_t> RtpFactory::parseAddress(std::string const& text)
{
    // inet_pton takes exactly four decimal parts; inet_addr would also take hex, octal and short
    // forms, and turns anything else into 255.255.255.255, the broadcast address.
    in_addr a{};
    // c_str() would cut a text at an embedded null, so such a text is refused rather than parsed
    // as its prefix. The result is in host byte order.
    if (text.find('\0') != std::string::npos || ::inet_pton(AF_INET, text.c_str(), &a) != 1)
        return std::nullopt;
    return ntohl(a.s_addr);
}

namespace {

// Accepts the range from ptG711_Alaw to ptG711mcc_Ulaw, plus ptG728 outside it.
bool knownPayload(int payload)
{
    return (payload >= TERM::Payload::ptG711_Alaw && payload <= TERM::Payload::ptG711mcc_Ulaw) ||
           payload == TERM::Payload::ptG728;
}

} // namespace

// RTCP goes to the destination port plus one: destination 5004 gives peer port 5005. Prepare
// refuses port 65535, so the 16-bit sum cannot wrap to 0.
sockaddr_in RtpFactory::Prepared::rtcpPeer() const
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(params.dst_ip);
    peer.sin_port = htons(static_cast<std::uint16_t>(params.dst_port + 1));
    return peer;
}

// Checks the request and places the bound RTCP socket, the session device and the filled record in
// out. On a false return, whatever out already holds stays there for the caller. Nothing is sent
// to the driver here; INewSlot begins the session. reuseAddress sets SO_REUSEADDR before the bind.
bool RtpFactory::Prepare(LGCP::view::CreateRtpParams::ConstRef request,
                         std::function<void(std::ostream&)> const& header, Prepared& out, bool reuseAddress)
{
    // A log line under the caller's header.
    auto const line = [&header](std::ostream& os) -> std::ostream& {
        header(os);
        return os;
    };
    TERM::view::RtpParams::ConstRef const codec = request.get_codecRTP();
    TERM::view::Payload::ConstRef const payloadRef = codec.get_payload();
    TERM::Payload::NamedNumber const payload = payloadRef;
    if (!knownPayload(payload)) {
        line(std::clog) << "rtp do not created: payload " << ASN1::asValueNotation(payloadRef.kind())
                        << "not found" << std::endl;
        return false;
    }

    // The packet factor fills a 16-bit field of the session record, which would cut any other
    // number to some other factor.
    if (codec.pfactor_isPresent() && !param::inRange("rtp pfactor", codec.get_pfactor().getValue(), {0, 0xFFFF}))
        return false;

    TERM::view::HostAddress::ConstRef const dhost = codec.get_dhost();
    bool const hasShost = codec.shost_isPresent();
    std::string const dAddr = dhost.get_iaddr();
    std::optional<std::uint32_t> const dstIp = parseAddress(dAddr);
    if (!dstIp) {
        line(std::clog) << "rtp do not created: bad address \"" << dAddr << "\"" << std::endl;
        return false;
    }
    std::uint32_t srcIp = 0;
    if (hasShost) {
        std::string const sAddr = codec.get_shost().get_iaddr();
        std::optional<std::uint32_t> const parsed = parseAddress(sAddr);
        if (!parsed) {
            line(std::clog) << "rtp do not created: bad address \"" << sAddr << "\"" << std::endl;
            return false;
        }
        srcIp = *parsed;
    }
    unsigned const dstPort = dhost.get_port().getValue();
    // Without a source host the local port mirrors the destination's: destination 5004 gives
    // source 5004, and the RTCP socket binds 5005.
    unsigned const srcPort = hasShost ? static_cast<unsigned>(codec.get_shost().get_port().getValue()) : dstPort;
    // RTCP goes on port + 1 at both ends; from 65535 that would be port 0, which binds any
    // port here and sends nowhere there.
    for (unsigned const port : {dstPort, srcPort}) {
        if (port >= 65535) {
            line(std::clog) << "rtp do not created: port " << port << " leaves no RTCP port" << std::endl;
            return false;
        }
    }

    out.socket = Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!out.socket.is_valid()) {
        int const error = errno;
        line(std::clog) << "rtp do not created: can not create socket [errno=" << errorText(error) << "]"
                        << std::endl;
        return false;
    }
    if (reuseAddress) {
        int const one = 1;
        ::setsockopt(out.socket.lowlevel_fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    std::uint16_t const rtcpLocal = static_cast<std::uint16_t>(srcPort + 1);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Bound on every local address; only the port is chosen.
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(rtcpLocal);
    if (::bind(out.socket.lowlevel_fd(), reinterpret_cast<sockaddr const*>(&local), sizeof local) < 0) {
        int const error = errno;
        line(std::clog) << "rtp do not created: can not bind socket [errno=" << errorText(error)
                        << ", port=" << rtcpLocal << "]" << std::endl;
        return false;
    }

    out.device = openSession();
    if (!out.device.is_valid()) {
        int const error = errno;
        line(std::cerr) << "device \"" << GetRtpDevName() << "\" open fail: " << errorText(error)
                        << std::endl;
        return false;
    }

    Board::rtp_connection_params& p = out.params;
    p.dst_ip = *dstIp;
    p.dst_port = static_cast<std::uint16_t>(dstPort);
    p.src_ip = srcIp;
    p.src_port = static_cast<std::uint16_t>(srcPort);
    p.rx_pt = static_cast<std::uint16_t>(translateCodec(payload, request.get_rxPayload()));
    p.tx_pt = static_cast<std::uint16_t>(translateCodec(payload, request.get_txPayload()));
    p.packet_factor = codec.pfactor_isPresent() ? static_cast<std::uint16_t>(codec.get_pfactor().getValue()) : 0;
    p.vad = codec.vad_isPresent() && codec.get_vad() ? 1 : 0;
    // Any nonzero crate value becomes 1.
    p.crate = codec.crate_isPresent() && codec.get_crate().getValue() != 0 ? 1 : 0;
    // An SSRC from the controller is used as given; otherwise the process's own generator supplies
    // one.
    p.ssrc = codec.ssrc_isPresent() ? static_cast<std::uint32_t>(codec.get_ssrc().getValue()) : RTPC::newSsrc();
    p.ttl = codec.ttl_isPresent() ? static_cast<std::uint32_t>(codec.get_ttl().getValue()) : 0;
    if (codec.qos_dscp_isPresent()) {
        TERM::IpQoSDSCP::NamedNumber const dscp = codec.get_qos_dscp();
        // The six DSCP bits go into the upper bits of the TOS byte: DSCP 46 gives 184. -1 marks
        // that no DSCP was asked for.
        p.tos = (static_cast<int>(dscp) & 0x3F) << 2;
    } else {
        p.tos = -1;
    }

    return true;
}

Slot* RtpFactory::INewSlot(LGCP::CreateParams::ConstRef create)
{
    if (!create.rtp_isSelected())
        return nullptr;
    LGCP::view::CreateRtpParams::ConstRef const request = create.get_rtp();
    TERM::view::RtpParams::ConstRef const codec = request.get_codecRTP();
    // Radio RTP is not made here; null means this factory makes no slot for the create.
    if (codec.radio_isPresent())
        return nullptr;
    std::clog << ext::header(this) << "do create rtp: " << ASN1::asValueNotation(codec.kind()) << std::endl;

    Prepared session;
    if (!Prepare(request, [this](std::ostream& os) { os << ext::header(this); }, session))
        return nullptr;
    Board::rtp_connection_params const& p = session.params;
    Fd& device = session.device;

    std::string failed;
    // -1 lets the driver pick the channel. The granted one stays the slot's channel for its
    // lifetime, since restart insists on getting it back.
    int const channel = beginSession(device, p, -1, failed);
    if (channel < 0) {
        std::cerr << ext::header(this) << failed << std::endl;
        return nullptr;
    }

    // The slot takes the device and the session record; the socket and its peer go to startRTPC.
    RtpSlot* slot = new RtpSlot(channel, device, p);
    slot->startRTPC(session.socket, session.rtcpPeer());
    // Echo cancelling is set at creation only when the request asks for a suppressor; the
    // canceller setting is passed on.
    if (codec.echo_isPresent() && codec.get_echo().get_suppressor())
        slot->echoCancelOnCreate(codec.get_echo().get_canceller());
    return slot;
}

void RtpFactory::IQuery()
{
    codecs.Query([this](std::ostream& os) { PutHeader(os); });
}

// Rescans before reporting, so the resources reflect the codecs as they are now.
void RtpFactory::Query(LGCP::Resources& resources)
{
    IQuery();
    codecs.Report(resources);
}
