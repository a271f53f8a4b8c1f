/*
 * Models "/dev/rtp": each open is one RTP session kept in its channel state, created by onOpen and
 * dropped from the open list by onClose. Requests go through onRequest, which counts each known
 * word and then dispatches to begin, addChannel or the inline cases. The TDM timeslots in
 * firstChannel..firstChannel+channelCount-1 are shared by all opens through `held`, which maps a
 * taken timeslot to the open holding it; release frees it again. emit, sessions, holder and count
 * let the rest of the simulation post events and read the state back, and inspect prints it.
 */
#include "board/sim/rtp.h"

#include "board/record.h"
#include "board/rtp_ext.h"
#include "board/sim/rtp_ext.h"
#include "board/sim/text.h"

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <string>

namespace Board {
namespace Sim {

struct RtpModel::State : ChannelState {
    Session session;
};

namespace {

std::string address(std::uint32_t ip, std::uint16_t port)
{
    return ipText(ip) + ":" + std::to_string(port);
}

} // namespace

// Every open has a State from onOpen, so the cast is sound for channels of this model only.
RtpModel::State& RtpModel::state(Channel& ch)
{
    return static_cast<State&>(*ch.state);
}

int RtpModel::onOpen(Channel& ch)
{
    auto s = std::make_unique<State>();
    s->session.open = ch.id();
    ch.state = std::move(s);
    opens.push_back(&ch);
    return 0;
}

void RtpModel::onClose(Channel& ch)
{
    release(state(ch));
    opens.erase(std::remove(opens.begin(), opens.end(), &ch), opens.end());
}

// Gives back the timeslot and switches off what depends on it, while the begun session and its
// parameters stay; onClose and two of the teardown steps share it.
void RtpModel::release(State& s)
{
    if (s.session.tdm >= 0)
        held.erase(s.session.tdm);
    s.session.tdm = -1;
    s.session.bss = false;
    s.session.input = false;
    s.session.pd = false;
}

long RtpModel::onRequest(Channel& ch, RequestWord word, RequestArg const& arg)
{
    bool const record = word == RTP_BEGIN_SESSION || word == RTP_ADD_CHANNEL || word == RTP_SET_EVENT ||
                        word == RTP_RESET_EVENT || word == RTP_ATTACH_SESSION;
    bool const plain = word == RTP_INPUT_ON || word == RTP_INPUT_OFF || word == RTP_TEARDOWN_FIRST ||
                       word == RTP_TEARDOWN_SECOND || word == RTP_TEARDOWN_THIRD;
    if (!record && !plain)
        return -ENOTTY;
    // The count grows for every known word, including requests that fail below, so count reports
    // attempts, not successes.
    ++counts[word];
    if (record && (!arg.isRecord || !arg.record))
        return -EFAULT;
    State& s = state(ch);
    Session& session = s.session;
    auto* bytes = static_cast<std::uint8_t*>(arg.record);

    // Beginning and resetting the event are the only requests taken before the session has begun;
    // everything after the begun check needs a prior RTP_BEGIN_SESSION.
    if (word == RTP_BEGIN_SESSION)
        return begin(s, bytes);
    if (word == RTP_RESET_EVENT) {
        if (load32be(bytes) != RTP_EVENT_PD)
            return -EINVAL;
        session.pd = false;
        return 0;
    }
    if (!session.begun)
        return -EINVAL;
    switch (word) {
    case RTP_ADD_CHANNEL:
        return addChannel(ch, bytes);
    case RTP_ATTACH_SESSION: {
        rtp_ext_attach_session_params const p =
            unpackAttach(*reinterpret_cast<std::uint8_t const(*)[rtpExtAttachParamsSize]>(bytes));
        Channel* ext = nullptr;
        // A nonzero result from resolveOpen is already minus an errno and is passed straight back.
        if (long const refused = resolveOpen(p.fd_rtp, p.pid_rtp, "/dev/rtp_ext", ext))
            return refused;
        session.ext = ext->label();
        return 0;
    }
    case RTP_SET_EVENT: {
        rtp_pd_params const pd = unpackPdParams(*reinterpret_cast<std::uint8_t const(*)[rtpPdParamsSize]>(bytes));
        if (pd.type != RTP_EVENT_PD)
            return -EINVAL;
        session.pd = true;
        session.pdTimeout = pd.timeout;
        return 0;
    }
    case RTP_INPUT_ON:
        // Input can only be switched on once RTP_ADD_CHANNEL has given the session a timeslot.
        if (session.tdm < 0)
            return -EINVAL;
        session.input = true;
        return 0;
    case RTP_INPUT_OFF:
        session.input = false;
        return 0;
    // Each teardown step appends its own number to the session's teardown list, which inspect
    // prints in order; only the last step also ends the session, and the list itself is cleared
    // only by the next begin.
    case RTP_TEARDOWN_FIRST:
        session.teardown.push_back(10);
        session.input = false;
        session.pd = false;
        return 0;
    case RTP_TEARDOWN_SECOND:
        session.teardown.push_back(3);
        release(s);
        return 0;
    default: // RTP_TEARDOWN_THIRD
        session.teardown.push_back(11);
        release(s);
        session.begun = false;
        session.params = rtp_connection_params();
        session.ext.clear();
        return 0;
    }
}

// A second begin on the same open fails with EBUSY until the third teardown step resets begun; a
// zero destination address or port is refused.
long RtpModel::begin(State& s, std::uint8_t* record)
{
    if (s.session.begun)
        return -EBUSY;
    rtp_connection_params const p = unpack(*reinterpret_cast<std::uint8_t const(*)[rtpConnectionParamsSize]>(record));
    if (p.dst_ip == 0 || p.dst_port == 0)
        return -EINVAL;
    s.session.begun = true;
    s.session.params = p;
    s.session.teardown.clear();
    return 0;
}

// A timeslot of -1 asks for the lowest free one: with firstChannel 16, channelCount 4 and 16 and
// 17 held, the loop stops at 18; with all four held it reaches 20 and fails with ENOSPC.
long RtpModel::addChannel(Channel& ch, std::uint8_t* record)
{
    State& s = state(ch);
    auto& bytes = *reinterpret_cast<std::uint8_t(*)[rtpChannelInfoSize]>(record);
    rtp_channel_info info = unpack(bytes);
    if (s.session.tdm >= 0)
        return -EBUSY;
    std::int32_t tdm = info.tdm;
    if (tdm == -1) {
        tdm = firstChannel;
        while (tdm < firstChannel + channelCount && held.count(tdm))
            ++tdm;
        if (tdm == firstChannel + channelCount)
            return -ENOSPC;
    } else if (tdm < firstChannel || tdm >= firstChannel + channelCount) {
        return -EINVAL;
    } else if (held.count(tdm)) {
        return -EBUSY;
    }
    held[tdm] = &ch;
    s.session.tdm = tdm;
    s.session.bss = info.bss == 1;
    // The chosen timeslot is written back into the caller's record, so the server learns which one
    // it got.
    info.tdm = tdm;
    pack(info, bytes);
    return 0;
}

Channel* RtpModel::channelOf(std::int32_t tdm) const
{
    auto it = held.find(tdm);
    return it == held.end() ? nullptr : it->second;
}

// False when no open holds the timeslot, when a PD event finds detection off, or when the post is
// dropped.
bool RtpModel::emit(std::int32_t tdm, rtp_event_record const& event)
{
    Channel* ch = channelOf(tdm);
    if (!ch)
        return false;
    if (event.type == RTP_EVENT_PD && !state(*ch).session.pd)
        return false;
    std::uint8_t record[rtpEventSize];
    pack(event, record);
    return ch->post(record, sizeof record);
}

std::vector<RtpModel::Session> RtpModel::sessions() const
{
    std::vector<Session> all;
    for (Channel* ch : opens)
        all.push_back(static_cast<State const&>(*ch->state).session);
    return all;
}

// Points into the open's own state rather than a copy, so it reflects later changes.
RtpModel::Session const* RtpModel::holder(std::int32_t tdm) const
{
    Channel* ch = channelOf(tdm);
    return ch ? &static_cast<State const&>(*ch->state).session : nullptr;
}

unsigned long RtpModel::count(RequestWord word) const
{
    auto it = counts.find(word);
    return it == counts.end() ? 0 : it->second;
}

void RtpModel::inspect(std::ostream& out) const
{
    // For example firstChannel 16, channelCount 4 and one held timeslot prints "channels 16..19
    // free 3".
    out << "channels " << firstChannel << ".." << firstChannel + channelCount - 1 << " free "
        << channelCount - static_cast<std::int32_t>(held.size()) << "\n";
    for (Channel* ch : opens) {
        Session const& s = static_cast<State const&>(*ch->state).session;
        out << "session " << ch->label();
        if (s.begun) {
            rtp_connection_params const& p = s.params;
            out << " begun dst=" << address(p.dst_ip, p.dst_port) << " src=" << address(p.src_ip, p.src_port)
                << " rx-pt=" << p.rx_pt << " tx-pt=" << p.tx_pt << " pfactor=" << p.packet_factor
                << " vad=" << unsigned(p.vad) << " crate=" << unsigned(p.crate) << " ssrc=" << hex32Text(p.ssrc)
                << " ttl=" << p.ttl << " tos=" << p.tos;
        } else {
            out << " idle";
        }
        out << " tdm=" << s.tdm << (s.bss ? " bss=on" : "") << " input=" << (s.input ? "on" : "off");
        if (s.pd)
            out << " pd=on(timeout=" << s.pdTimeout << ")";
        else
            out << " pd=off";
        if (!s.ext.empty())
            out << " ext=" << s.ext;
        if (!s.teardown.empty()) {
            out << " teardown=";
            for (std::size_t i = 0; i < s.teardown.size(); ++i)
                out << (i ? "," : "") << s.teardown[i];
        }
        out << "\n";
    }
}

} // namespace Sim
} // namespace Board
