/*
 * Simulates the header-extension engine with one State per open, created in onOpen and listed in
 * `opens` until onClose, which is how deliver(), session() and inspect() find a session by its
 * open number. Requests are checked for their word and record, applied to the Session, and each
 * outcome (refusals included, except the EFAULT and ENOTTY ones) is noted in a bounded record
 * list. Far-end contents come in through command() and deliver() and queue in `waiting`; only the
 * head is posted into the channel at a time. onRead retires that head once the server's side has
 * drained and posts the next, so the source request always describes the content the next read
 * gives.
 */
#include "board/sim/rtp_ext.h"

#include "board/device_names.h"
#include "board/sim/core.h"
#include "board/sim/text.h"
#include "runtime/clock.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ostream>

namespace Board {
namespace Sim {

// Per-open state: the Session tests see, plus whether the head of its queue is currently sitting
// in the channel.
struct RtpExtModel::State : ChannelState {
    Session session;
    // The head of `waiting` sits in the server's side of the pair: the source request answers
    // for it, and the next one goes only once it has been read.
    bool posted = false;
};

namespace {

std::string initText(rtp_ext_init_params const& p)
{
    char etype[8];
    std::snprintf(etype, sizeof etype, "0x%04x", p.etype);
    return std::string("etype=") + etype + " keepalive=" + std::to_string(p.keepalive_on) +
           " pt=" + std::to_string(p.keepalive_pt) + " packets=" + std::to_string(p.keepalive_packets) +
           " sigtime=" + std::to_string(p.sigtime);
}

std::string attachText(std::int32_t fd, std::int32_t pid)
{
    return "fd=" + std::to_string(fd) + " pid=" + std::to_string(pid);
}

// Bytes still in the server's side of the pair that the model's end wrote.
int unread(Channel& ch)
{
    // SIOCOUTQ gives the bytes written on the model's socket that the peer has not read yet; a
    // failing ioctl counts as nothing unread, so onRead goes on to retire the head.
    int queued = 0;
    if (::ioctl(ch.modelFd(), SIOCOUTQ, &queued) != 0)
        return 0;
    return queued;
}

} // namespace

// The pid test comes first, so another process's pid gives ESRCH even when the descriptor number
// is open here; only then is the number looked up among this process's opens and its device path
// compared.
long resolveOpen(std::int32_t fd, std::int32_t pid, char const* path, Channel*& found)
{
    found = nullptr;
    if (pid != -1 && pid != static_cast<std::int32_t>(::getpid()))
        return -ESRCH;
    Channel* ch = Core::instance().find(fd);
    if (!ch)
        return -EBADF;
    if (ch->device().path != path)
        return -EINVAL;
    found = ch;
    return 0;
}

RtpExtModel::State& RtpExtModel::state(Channel& ch)
{
    return static_cast<State&>(*ch.state);
}

int RtpExtModel::onOpen(Channel& ch)
{
    auto s = std::make_unique<State>();
    // The open's number is what deliver() and session() match against.
    s->session.open = ch.id();
    ch.state = std::move(s);
    opens.push_back(&ch);
    return 0;
}

void RtpExtModel::onClose(Channel& ch)
{
    // Only the listing goes; once removed, the open can no longer be reached by deliver(),
    // sessions() or inspect().
    opens.erase(std::remove(opens.begin(), opens.end(), &ch), opens.end());
}

void RtpExtModel::note(State& s, std::string const& record)
{
    // Keeps the newest keptRecords: the 65th record pushes the first out.
    s.session.records.push_back(record);
    while (s.session.records.size() > keptRecords)
        s.session.records.pop_front();
}

long RtpExtModel::attach(State& s, std::uint8_t const* record)
{
    Session& session = s.session;
    // The record is unpacked before any check so that a refused attach is noted with the fd and
    // pid it named.
    rtp_ext_attach_session_params const p =
        unpackAttach(*reinterpret_cast<std::uint8_t const(*)[rtpExtAttachParamsSize]>(record));
    std::string const what = "attach " + attachText(p.fd_rtp, p.pid_rtp);
    long refused = 0;
    Channel* rtp = nullptr;
    // Order of checks: not initialised gives EINVAL, already bound EBUSY, and only then is the
    // descriptor resolved.
    if (!session.initialised)
        refused = -EINVAL;
    else if (session.bound)
        refused = -EBUSY;
    else
        refused = resolveOpen(p.fd_rtp, p.pid_rtp, GetRtpDevName(), rtp);
    if (refused) {
        note(s, what + " refused " + errnoName(static_cast<int>(-refused)));
        return refused;
    }
    session.bound = true;
    session.attach = p;
    // The open's label is stored, not the descriptor number, so a later reuse of that number by
    // another open does not change what the session is bound to.
    session.rtp = rtp->label();
    note(s, what + " " + session.rtp);
    return 0;
}

long RtpExtModel::onRequest(Channel& ch, RequestWord word, RequestArg const& arg)
{
    // Only these four words carry a record; detach and unfilter never touch `bytes`, so they pass
    // without one.
    bool const record = word == RTP_EXT_INIT || word == RTP_EXT_ATTACH || word == RTP_EXT_SOURCE ||
                        word == RTP_EXT_FILTER;
    if (!record && word != RTP_EXT_DETACH && word != RTP_EXT_UNFILTER)
        return -ENOTTY;
    if (record && (!arg.isRecord || !arg.record))
        return -EFAULT;
    State& s = state(ch);
    Session& session = s.session;
    auto* bytes = static_cast<std::uint8_t*>(arg.record);

    switch (word) {
    case RTP_EXT_INIT: {
        rtp_ext_init_params const p = unpackInit(*reinterpret_cast<std::uint8_t const(*)[rtpExtInitParamsSize]>(bytes));
        // A second init is refused but still noted with the profile it carried.
        if (session.initialised) {
            note(s, "init " + initText(p) + " refused EBUSY");
            return -EBUSY;
        }
        session.initialised = true;
        session.init = p;
        note(s, "init " + initText(p));
        return 0;
    }
    case RTP_EXT_ATTACH:
        return attach(s, bytes);
    case RTP_EXT_DETACH:
        if (!session.bound) {
            note(s, "detach refused EINVAL");
            return -EINVAL;
        }
        note(s, "detach " + session.rtp);
        // The last attach record stays in `attach`; inspect shows "unbound" because only `bound`
        // and `rtp` are cleared.
        session.bound = false;
        session.rtp.clear();
        return 0;
    case RTP_EXT_SOURCE: {
        rtp_ext_source_params p;
        long length = 0;
        // A head that is queued but not posted (its post failed) is not described: the result
        // stays 0 until it is actually in the channel.
        if (s.posted && !session.waiting.empty()) {
            FarEnd const& next = session.waiting.front();
            p.ssrc = next.ssrc;
            p.addr = next.addr;
            length = static_cast<long>(next.bytes.size());
        }
        // The record is written back on every source request; the result is the head's byte count,
        // and only a non-zero result is noted.
        pack(p, *reinterpret_cast<std::uint8_t(*)[rtpExtSourceParamsSize]>(bytes));
        if (length > 0)
            note(s, "source ssrc=" + hex32Text(p.ssrc) + " addr=" + ipText(p.addr) + " length=" + std::to_string(length));
        return length;
    }
    case RTP_EXT_FILTER: {
        rtp_ext_filter_params const p =
            unpackFilter(*reinterpret_cast<std::uint8_t const(*)[rtpExtFilterParamsSize]>(bytes));
        if (!session.initialised) {
            note(s, "filter " + ipText(p.addr) + " refused EINVAL");
            return -EINVAL;
        }
        session.filtered = true;
        session.filter = p.addr;
        note(s, "filter " + ipText(p.addr));
        return 0;
    }
    // Unfilter needs no init and succeeds even when no filter was set.
    default: // RTP_EXT_UNFILTER
        session.filtered = false;
        session.filter = 0;
        note(s, "unfilter");
        return 0;
    }
}

long RtpExtModel::onWrite(Channel& ch, std::uint8_t const* data, std::size_t length)
{
    Session& session = state(ch).session;
    // Checked in this order: an uninitialised session or an empty write gives EINVAL, then a write
    // of 1025 bytes or more gives EMSGSIZE.
    if (!session.initialised || length == 0)
        return -EINVAL;
    if (length > maxContent)
        return -EMSGSIZE;
    // `writes` counts every accepted write, while `written` keeps only the newest keptWrites with
    // the loop's clock in milliseconds.
    ++session.writes;
    session.written.push_back(Written{std::string(reinterpret_cast<char const*>(data), length), Mux::milliseconds()});
    while (session.written.size() > keptWrites)
        session.written.pop_front();
    return static_cast<long>(length);
}

void RtpExtModel::onRead(Channel& ch)
{
    State& s = state(ch);
    // Nothing happens until the posted head has been read completely, so a partial read leaves it
    // at the head.
    if (!s.posted || unread(ch) != 0)
        return;
    s.posted = false;
    if (!s.session.waiting.empty()) {
        s.session.waiting.pop_front();
        ++s.session.delivered;
    }
    if (!s.session.waiting.empty()) {
        FarEnd const& next = s.session.waiting.front();
        // A failed post leaves `posted` false; the head is then posted again at the next
        // deliver().
        s.posted = ch.post(next.bytes.data(), next.bytes.size());
    }
}

std::string RtpExtModel::deliver(unsigned open, std::uint32_t addr, std::uint32_t ssrc, std::string const& content)
{
    auto it = std::find_if(opens.begin(), opens.end(), [open](Channel* ch) { return ch->id() == open; });
    if (it == opens.end())
        return "no session " + std::to_string(open);
    State& s = state(**it);
    // Checked in order: the open exists, the content is 1 to maxContent bytes, the queue holds
    // fewer than queueLimit (64) contents.
    if (content.empty() || content.size() > maxContent)
        return "a content of 1 to " + std::to_string(maxContent) + " bytes";
    if (s.session.waiting.size() >= queueLimit)
        return "queue full";
    s.session.waiting.push_back(FarEnd{content, addr, ssrc});
    // Posting only when nothing is posted keeps at most one content in the channel, which is what
    // lets the source request match the next read.
    if (!s.posted) {
        FarEnd const& next = s.session.waiting.front();
        s.posted = (*it)->post(next.bytes.data(), next.bytes.size());
    }
    return std::string();
}

// Copies of the sessions, so later requests do not change what a test already holds.
std::vector<RtpExtModel::Session> RtpExtModel::sessions() const
{
    std::vector<Session> all;
    for (Channel* ch : opens)
        all.push_back(static_cast<State const&>(*ch->state).session);
    return all;
}

// The pointer stays valid only while that open stays listed.
RtpExtModel::Session const* RtpExtModel::session(unsigned open) const
{
    for (Channel* ch : opens)
        if (ch->id() == open)
            return &static_cast<State const&>(*ch->state).session;
    return nullptr;
}

void RtpExtModel::inspect(std::ostream& out) const
{
    // Four summary lines per open, then its records, writes and waiting contents, each line
    // beginning "session LABEL ".
    for (Channel* ch : opens) {
        Session const& s = static_cast<State const&>(*ch->state).session;
        std::string const head = "session " + ch->label() + " ";
        out << head << (s.initialised ? "init " + initText(s.init) : std::string("idle")) << "\n";
        out << head << (s.bound ? "bound " + s.rtp + " " + attachText(s.attach.fd_rtp, s.attach.pid_rtp) : "unbound")
            << "\n";
        out << head << "filter " << (s.filtered ? ipText(s.filter) : std::string("none")) << "\n";
        out << head << "writes " << s.writes << " waiting " << s.waiting.size() << " delivered " << s.delivered
            << "\n";
        for (std::string const& r : s.records)
            out << head << "record " << r << "\n";
        for (Written const& w : s.written)
            out << head << "write t=" << w.ms << " " << hexText(w.bytes) << "\n";
        for (FarEnd const& f : s.waiting)
            out << head << "waiting " << ipText(f.addr) << " ssrc=" << hex32Text(f.ssrc) << " " << hexText(f.bytes)
                << "\n";
    }
}

std::string RtpExtModel::command(Core& core, std::vector<std::string> const& w)
{
    Device* d = core.device("/dev/rtp_ext");
    RtpExtModel* model = d ? dynamic_cast<RtpExtModel*>(d->model) : nullptr;
    if (!model)
        return "error no header-extension model on /dev/rtp_ext\n";
    if (w.size() < 6 || w[1] != "send")
        return "error usage: rtpext send OPEN ADDRESS SSRC HEX\n";
    char* end = nullptr;
    errno = 0;
    unsigned long const open = std::strtoul(w[2].c_str(), &end, 10);
    if (errno || w[2].empty() || *end || open > 0xFFFFFFFFul)
        return "error bad open " + w[2] + "\n";
    in_addr a{};
    if (::inet_pton(AF_INET, w[3].c_str(), &a) != 1)
        return "error bad address " + w[3] + " (a dotted quad)\n";
    errno = 0;
    // Base 0 takes decimal, 0x hex or leading-0 octal; a leading '-' is refused because strtoull
    // would wrap it to a large value.
    unsigned long long const ssrc = std::strtoull(w[4].c_str(), &end, 0);
    if (errno || w[4].empty() || *end || w[4][0] == '-' || ssrc > 0xFFFFFFFFull)
        return "error bad ssrc " + w[4] + "\n";
    std::string hex, content;
    // The hex may be split over several words; they are joined before parsing.
    for (std::size_t i = 5; i < w.size(); ++i)
        hex += w[i];
    if (!parseHex(hex, content))
        return "error bad content " + hex + "\n";
    core.reap();
    std::string const why =
        model->deliver(static_cast<unsigned>(open), ntohl(a.s_addr), static_cast<std::uint32_t>(ssrc), content);
    if (!why.empty())
        return "error " + why + "\n";
    return "ok queued\n";
}

} // namespace Sim
} // namespace Board
