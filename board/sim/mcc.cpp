/*
 * Models the mcc device: each open gets a State with its channel allocation and two frame queues,
 * one toward the server and one toward the far end. Far-end frames come from the control socket's
 * send or from a line peer on a Unix socket and are posted to the server's socket; frames the
 * server writes, through the seam or directly on its descriptor, wait for take or go to the line
 * peer. Queue lengths decide which descriptors are polled, so most queue steps end in settlePeer.
 * The device's list of opens is how tdm numbers are found.
 */
#include "board/sim/mcc.h"

#include "board/sim/core.h"
#include "board/sim/text.h"
#include "runtime/event.h"
#include "runtime/fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iomanip>
#include <memory>
#include <ostream>
#include <sstream>

namespace Board {
namespace Sim {

namespace {

std::string error(std::string const& why)
{
    return "error " + why + "\n";
}

std::string hexText(std::string const& bytes)
{
    std::ostringstream out;
    out << std::hex << std::uppercase << std::setfill('0');
    // Each byte becomes two uppercase hex digits, spaced: bytes 0x0A and 0xFF give "0A FF".
    for (std::size_t i = 0; i < bytes.size(); ++i)
        out << (i ? " " : "") << std::setw(2) << static_cast<unsigned>(static_cast<unsigned char>(bytes[i]));
    return out.str();
}

bool parseInt(std::string const& text, long low, long high, long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 takes decimal, 0x hex and leading-0 octal, so "010" is 8; trailing text or a value
    // outside low..high fails.
    long const v = std::strtol(text.c_str(), &end, 0);
    if (errno || *end || v < low || v > high)
        return false;
    value = v;
    return true;
}

void note(Channel& ch, std::string const& what)
{
    Core::instance().trace().add(ch.label(), what);
}

} // namespace

// ---------------------------------------------------------------- one open

struct MccModel::State : ChannelState {
    State(MccModel& model, Channel& ch) : model(model), ch(ch) {}

    ~State() override
    {
        // Releasing the events first stops their callbacks reaching this State as it goes; then
        // the line's socket file is removed.
        direct.Release();
        peer.Release();
        closeLine();
    }

    // The server's descriptor is a real socket, so a copy loop of the server may read and
    // write it without the seam. Such writes are taken from the model's end like the seam's,
    // and frames that found the server's side full are posted again as soon as it has room.
    void watchDirect()
    {
        // The event watches its own close-on-exec duplicate of the model's end; when duplicating
        // fails, direct writes go unwatched.
        Fd own(::fcntl(ch.modelFd(), F_DUPFD_CLOEXEC, 0));
        if (!own.is_valid())
            return;
        direct.Bind("mcc direct", &State::onDirect, this);
        direct.Schedule(std::move(own), POLLIN);
    }

    void onDirect(int fd, short revents)
    {
        // A hang-up or error still drains what is readable, so frames written before the close are
        // kept.
        bool const gone = (revents & (POLLHUP | POLLERR)) != 0;
        if ((revents & POLLIN) || gone)
            takeDirect(fd, gone);
        if (gone) {
            // The channel ends with the server's last descriptor; the board reaps it.
            direct.Release();
            return;
        }
        // POLLOUT is asked for only while frames wait for the server.
        if (revents & POLLOUT)
            flushToServer();
        settlePeer();
    }

    // Written frames wait for the far end while its queue has room; a server that has closed
    // its side has written all it will, so that is all taken.
    void takeDirect(int fd, bool gone)
    {
        // One byte beyond the largest frame, with MSG_TRUNC giving the full length, tells a
        // too-long frame from one of exactly maxFrame bytes.
        std::string buffer(maxFrame + 1, '\0');
        // E.g. with queueLimit 4 and three frames waiting, one more is read before the loop stops.
        while (gone || toFarEnd.size() < model.queueLimit) {
            ssize_t const n = ::recv(fd, &buffer[0], buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero, or an error such as EAGAIN, ends the batch.
            if (n <= 0)
                break;
            // A dropped frame is still taken off the socket, so it does not hold up the frames
            // behind it.
            if (!allocated || static_cast<std::size_t>(n) > maxFrame) {
                ++txDropped;
                note(ch, "mcc direct write of " + std::to_string(n) + " bytes dropped" +
                             (allocated ? ", too long" : ", no channel"));
                continue;
            }
            note(ch, "mcc direct write of " + std::to_string(n) + " bytes");
            toFarEnd.push_back(buffer.substr(0, static_cast<std::size_t>(n)));
        }
        flushToPeer();
    }

    void closeLine()
    {
        // Only the listener goes; a peer already connected stays.
        listener.Release();
        // The socket file is removed only when this open created one.
        if (!linePath.empty())
            ::unlink(linePath.c_str());
        linePath.clear();
    }

    // Hands waiting frames to the server's side while it has room. A socket pair's end polls
    // writable even with its peer's queue full, so room is looked for again on every read the
    // server makes instead.
    void flushToServer()
    {
        // Each frame goes in one send; a failure, e.g. EAGAIN with the server's side full, leaves
        // it at the front for the next try from onRead or POLLOUT.
        while (!toServer.empty()) {
            std::string const& f = toServer.front();
            ssize_t const n = ::send(ch.modelFd(), f.data(), f.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            note(ch, "post " + bytesText(f.data(), f.size()));
            toServer.pop_front();
        }
        settlePeer();
    }

    // A frame from the far end: false when the queue is full.
    bool fromFarEnd(std::string frame)
    {
        // The limit bounds frames waiting for the server; a full queue counts and traces the loss.
        if (toServer.size() >= model.queueLimit) {
            ++rxDropped;
            note(ch, "mcc far-end frame dropped, queue full (" + std::to_string(rxDropped) + " dropped)");
            return false;
        }
        queueToServer(frame);
        flushToServer();
        return true;
    }

    // A transparent channel carries a byte stream: it reaches the server in pieces no longer
    // than the receive packet size of its allocation, which is what the server reads at most.
    void queueToServer(std::string const& frame)
    {
        // E.g. a 100-byte frame on a transparent channel with rxPacketSize 32 becomes pieces of
        // 32, 32, 32 and 4 bytes; other types keep the frame whole, and an empty frame adds
        // nothing.
        std::size_t const piece = allocated && record.type == MCC_TYPE_TRANSPARENT && record.rxPacketSize > 0
                                      ? static_cast<std::size_t>(record.rxPacketSize)
                                      : frame.size();
        for (std::size_t at = 0; at < frame.size(); at += piece)
            toServer.push_back(frame.substr(at, piece));
    }

    void flushToPeer()
    {
        // Frames go to the line only while a peer is connected; otherwise they wait for take.
        while (peer.IsActive() && !toFarEnd.empty()) {
            std::string const& f = toFarEnd.front();
            ssize_t const n = ::send(peer.lowlevel_fd(), f.data(), f.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            // A full peer keeps the frame for the next POLLOUT.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            // Any other failure counts the peer as gone; its frames stay queued for a new peer or
            // take.
            if (n < 0) {
                dropPeer();
                break;
            }
            toFarEnd.pop_front();
        }
        settlePeer();
    }

    // The line is read only while the queue towards the server has room, and the server's
    // direct writes only while the queue towards the far end has.
    void settlePeer()
    {
        // E.g. with queueLimit 4 and four frames toward the far end, the server's direct writes
        // are not read until take or the peer frees one.
        if (direct.IsActive())
            direct.SetEvents((toFarEnd.size() < model.queueLimit ? POLLIN : 0) | (toServer.empty() ? 0 : POLLOUT));
        if (peer.IsActive())
            peer.SetEvents((toServer.size() < model.queueLimit ? POLLIN : 0) | (toFarEnd.empty() ? 0 : POLLOUT));
    }

    void dropPeer()
    {
        peer.Release();
        note(ch, "mcc line peer gone");
    }

    void onAccept(int fd, short)
    {
        // A failed accept is ignored; the listener stays armed for the next.
        int const s = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (s < 0)
            return;
        // One peer at a time: a new one takes the line over.
        peer.Bind("mcc line peer", &State::onPeer, this);
        peer.Schedule(Fd(s), POLLIN);
        note(ch, "mcc line peer connected");
        // Frames queued before the peer connected go to it at once.
        flushToPeer();
    }

    void onPeer(int fd, short revents)
    {
        // A peer that has gone sends nothing more: what it sent before is finite, so it is all
        // taken, past the limit, rather than lost with the connection.
        bool const gone = (revents & (POLLHUP | POLLERR)) != 0;
        if ((revents & POLLIN) || gone) {
            std::string buffer(maxFrame + 1, '\0');
            while (peer.IsActive() && (gone || toServer.size() < model.queueLimit)) {
                ssize_t const n = ::recv(fd, &buffer[0], buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    break;
                // Zero bytes means the peer closed; any other error ends it the same way.
                if (n <= 0) {
                    dropPeer();
                    return;
                }
                if (static_cast<std::size_t>(n) > maxFrame) {
                    ++rxDropped;
                    note(ch, "mcc line frame of " + std::to_string(n) + " bytes dropped, too long");
                    continue;
                }
                // fromFarEnd would drop at the limit, so after a hang-up frames are queued
                // directly.
                if (gone) {
                    queueToServer(buffer.substr(0, static_cast<std::size_t>(n)));
                    flushToServer();
                } else {
                    fromFarEnd(buffer.substr(0, static_cast<std::size_t>(n)));
                }
            }
            if (gone) {
                if (peer.IsActive())
                    dropPeer();
                return;
            }
        }
        if (revents & POLLOUT)
            flushToPeer();
        settlePeer();
    }

    MccModel& model;
    Channel& ch;
    // MCC_ALLOCATE sets allocated, record and tdm together; close clears only allocated, and
    // record and tdm count only while it is set.
    bool allocated = false;
    mcc_allocate record;
    std::int32_t tdm = -1;
    // Both queues hold whole frames; their sizes against queueLimit decide what settlePeer polls
    // for.
    std::deque<std::string> toServer;
    std::deque<std::string> toFarEnd;
    // rxDropped counts frames lost toward the server, txDropped direct writes lost toward the far
    // end, txBlocked seam writes refused with EAGAIN.
    unsigned long rxDropped = 0;
    unsigned long txBlocked = 0;
    unsigned long txDropped = 0;
    Event listener;
    Event direct;
    Event peer;
    // Non-empty only while this open has a line listener; closeLine unlinks and clears it.
    std::string linePath;
};

// ---------------------------------------------------------------- the device

MccModel::MccModel() = default;
MccModel::~MccModel() = default;

MccModel::State* MccModel::state(Channel& ch) const
{
    return static_cast<State*>(ch.state.get());
}

MccModel::State* MccModel::byTdm(std::int32_t tdm) const
{
    // Allocated opens hold distinct numbers, since freeChannel skips any in use, so the first
    // match is the only one.
    for (State* s : opens)
        if (s->allocated && s->tdm == tdm)
            return s;
    return nullptr;
}

std::int32_t MccModel::limitOf(std::int32_t type) const
{
    switch (type) {
    case MCC_TYPE_BRI:
        return briChannels;
    case MCC_TYPE_TRANSPARENT:
        return transparentChannels;
    default:
        return dataChannels;
    }
}

std::int32_t MccModel::freeChannel(std::int32_t type) const
{
    // SS7 channels count against the data limit.
    auto const kind = [](std::int32_t t) { return t == MCC_TYPE_SS7 ? MCC_TYPE_DATA : t; };
    std::int32_t used = 0;
    for (State* s : opens)
        if (s->allocated && kind(s->record.type) == kind(type))
            ++used;
    // The limit is per kind, but numbers come from one range for all kinds: if data were 2, bri 1
    // and transparent 1, a first data open gets firstChannel and a BRI open next gets
    // firstChannel+1.
    if (used >= limitOf(type))
        return -1;
    std::int32_t const total = dataChannels + briChannels + transparentChannels;
    for (std::int32_t c = firstChannel; c < firstChannel + total; ++c)
        if (!byTdm(c))
            return c;
    return -1;
}

int MccModel::onOpen(Channel& ch)
{
    // opens keeps a borrowed pointer; the channel owns the State, and onClose removes the pointer.
    auto s = std::make_unique<State>(*this, ch);
    s->watchDirect();
    opens.push_back(s.get());
    ch.state = std::move(s);
    return 0;
}

void MccModel::onClose(Channel& ch)
{
    State* s = state(ch);
    opens.erase(std::remove(opens.begin(), opens.end(), s), opens.end());
    // The channel goes with its last descriptor, its line side too.
    s->allocated = false;
    s->direct.Release();
    s->peer.Release();
    s->closeLine();
}

long MccModel::onRequest(Channel& ch, RequestWord word, RequestArg const& arg)
{
    State* s = state(ch);
    if (word == MCC_ALLOCATE) {
        if (!arg.isRecord || !arg.record)
            return -EFAULT;
        // One allocation per open; a second fails with EBUSY even for another type.
        if (s->allocated)
            return -EBUSY;
        mcc_allocate const a = unpackAllocate(*static_cast<std::uint8_t const(*)[mccAllocateSize]>(arg.record));
        // The type must lie between data and SS7 in the header's numbering, and the receive packet
        // size must be positive, since it sizes transparent pieces.
        if (a.type < MCC_TYPE_DATA || a.type > MCC_TYPE_SS7 || a.rxPacketSize <= 0)
            return -EINVAL;
        std::int32_t const c = freeChannel(a.type);
        if (c < 0)
            return -ENOSPC;
        s->allocated = true;
        s->record = a;
        s->tdm = c;
        return 0;
    }
    if (word == MCC_TIMESLOT)
        return s->allocated ? s->tdm : -EINVAL;
    if (word == MCC_CHANNEL_COUNTS) {
        if (!arg.isRecord || !arg.record)
            return -EFAULT;
        mcc_channel_counts c;
        c.data = dataChannels;
        c.bri = briChannels;
        c.transparent = transparentChannels;
        pack(c, *static_cast<std::uint8_t(*)[mccChannelCountsSize]>(arg.record));
        return 0;
    }
    return -ENOTTY;
}

void MccModel::onRead(Channel& ch)
{
    // Each server read retries posting frames that found its side full.
    if (State* s = state(ch))
        if (!s->toServer.empty())
            s->flushToServer();
}

long MccModel::onWrite(Channel& ch, std::uint8_t const* data, std::size_t length)
{
    State* s = state(ch);
    // Writes before allocation, and empty ones, fail with EINVAL.
    if (!s->allocated || length == 0)
        return -EINVAL;
    if (length > maxFrame)
        return -EMSGSIZE;
    // A full queue refuses the write with EAGAIN instead of dropping it, and counts it.
    if (s->toFarEnd.size() >= queueLimit) {
        ++s->txBlocked;
        return -EAGAIN;
    }
    s->toFarEnd.emplace_back(reinterpret_cast<char const*>(data), length);
    s->flushToPeer();
    return static_cast<long>(length);
}

bool MccModel::writeReady(Channel& ch) const
{
    // A write before the allocation is refused at once: the server hears that, not a wait.
    State const* s = state(ch);
    return !s || !s->allocated || s->toFarEnd.size() < queueLimit;
}

// Returns a positive errno, or 0, for the control socket's answer.
int MccModel::send(std::int32_t tdm, std::string const& frame)
{
    State* s = byTdm(tdm);
    if (!s)
        return ENOENT;
    if (frame.empty() || frame.size() > maxFrame)
        return EMSGSIZE;
    return s->fromFarEnd(frame) ? 0 : ENOBUFS;
}

bool MccModel::take(std::int32_t tdm, std::string& frame)
{
    State* s = byTdm(tdm);
    if (!s || s->toFarEnd.empty())
        return false;
    // Oldest first; taking one may let settlePeer resume reading the server's direct writes.
    frame = std::move(s->toFarEnd.front());
    s->toFarEnd.pop_front();
    s->settlePeer();
    return true;
}

int MccModel::line(std::int32_t tdm, std::string const& path)
{
    State* s = byTdm(tdm);
    if (!s)
        return ENOENT;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating zero.
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return ENAMETOOLONG;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // An earlier listener of this open is torn down first, its file removed.
    s->closeLine();
    Fd sock(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!sock.is_valid())
        return errno;
    ::unlink(path.c_str());
    // Mode 0600 leaves the socket to its owner; if any step fails, the file is removed and that
    // step's errno returned.
    if (::bind(sock.lowlevel_fd(), reinterpret_cast<sockaddr const*>(&addr), sizeof addr) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(sock.lowlevel_fd(), 4) != 0) {
        int const e = errno;
        ::unlink(path.c_str());
        return e;
    }
    s->linePath = path;
    s->listener.Bind("mcc line", &State::onAccept, s);
    s->listener.Schedule(std::move(sock), POLLIN);
    note(s->ch, "mcc line at " + path);
    return 0;
}

std::vector<MccModel::Info> MccModel::channels() const
{
    std::vector<Info> all;
    for (State* s : opens) {
        Info i;
        i.open = s->ch.id();
        i.allocated = s->allocated;
        i.record = s->record;
        // An unallocated open reports tdm -1 whatever its last allocation.
        i.tdm = s->allocated ? s->tdm : -1;
        i.toServer = s->toServer.size();
        i.toFarEnd = s->toFarEnd.size();
        i.rxDropped = s->rxDropped;
        i.txBlocked = s->txBlocked;
        i.txDropped = s->txDropped;
        i.lineConnected = s->peer.IsActive();
        all.push_back(i);
    }
    return all;
}

MccModel::Info const* MccModel::find(std::int32_t tdm) const
{
    // The result is a copy in a per-thread static, valid until the next find on this thread.
    static thread_local Info found;
    for (Info const& i : channels())
        if (i.allocated && i.tdm == tdm) {
            found = i;
            return &found;
        }
    return nullptr;
}

void MccModel::inspect(std::ostream& out) const
{
    out << "counts data=" << dataChannels << " bri=" << briChannels << " transparent=" << transparentChannels
        << " first=" << firstChannel << " queue=" << queueLimit << "\n";
    for (Info const& i : channels()) {
        out << "open " << i.open;
        if (i.allocated)
            out << " channel " << i.tdm << " type=" << i.record.type << " size=" << i.record.rxPacketSize
                << " rx-threshold=" << i.record.rxThreshold << " tx-threshold=" << i.record.txThreshold
                << " to-server=" << i.toServer << " to-far-end=" << i.toFarEnd << " rx-dropped=" << i.rxDropped
                << " tx-blocked=" << i.txBlocked << " line=" << (i.lineConnected ? "connected" : "none");
        else
            out << " unallocated";
        out << "\n";
    }
}

std::string MccModel::farEndCommand(std::int32_t channel, std::vector<std::string> const& w,
                                   std::string const& linePath)
{
    std::size_t const n = w.size();
    std::string const& what = n ? w[0] : std::string();
    if (what == "send" && n >= 2) {
        std::string hex, frame;
        // Hex may span words: words 0A and FF join into 0AFF, the same frame as one word 0AFF.
        for (std::size_t i = 1; i < n; ++i)
            hex += w[i];
        if (!parseHex(hex, frame) || frame.empty())
            return error("bad frame " + hex);
        int const e = send(channel, frame);
        if (e == ENOBUFS)
            return error("queue full, frame dropped (" + std::to_string(find(channel)->rxDropped) + " dropped)");
        if (e)
            return error(errnoName(e));
        return "ok queued\n";
    }
    if (what == "take" && n == 1) {
        std::string frame;
        if (!take(channel, frame))
            return "ok none\n";
        return "ok " + hexText(frame) + "\n";
    }
    if (what == "line" && n == 1) {
        if (linePath.empty())
            return error("no control socket directory for the line");
        if (int const e = line(channel, linePath))
            return error("line " + linePath + ": " + errnoName(e));
        return "ok " + linePath + "\n";
    }
    // An empty answer tells command() the verb did not match, which then gives the usage.
    return std::string();
}

std::string MccModel::command(Core& core, std::vector<std::string> const& w, std::string const& directory)
{
    static char const usage[] = "usage: mcc [send CHANNEL HEX | take CHANNEL | line CHANNEL | queue LIMIT]";
    Device* d = core.device("/dev/mcc/ctl");
    MccModel* model = d ? dynamic_cast<MccModel*>(d->model) : nullptr;
    if (!model)
        return error("no controller model on /dev/mcc/ctl");
    std::size_t const n = w.size();
    // mcc alone lists the model between ok and a lone dot.
    if (n == 1) {
        std::ostringstream out;
        model->inspect(out);
        return "ok\n" + out.str() + ".\n";
    }
    std::string const& what = w[1];
    // One limit for every open, checked on each later queue step; queues already longer keep their
    // frames.
    if (what == "queue" && n == 3) {
        long limit = 0;
        if (!parseInt(w[2], 1, 1 << 20, limit))
            return error("bad limit " + w[2]);
        model->queueLimit = static_cast<std::size_t>(limit);
        return "ok queue " + std::to_string(limit) + "\n";
    }
    long tdm = 0;
    // Every other form needs a channel number after the verb, e.g. mcc take 8200.
    if (n < 3 || !parseInt(w[2], 0, 0x7FFFFFFF, tdm))
        return error(usage);
    std::int32_t const channel = static_cast<std::int32_t>(tdm);
    if (!model->find(channel))
        return error("no channel " + w[2]);
    std::vector<std::string> verb(w.begin() + 1, w.end());
    // The channel word is removed: send 8200 0A becomes send 0A.
    verb.erase(verb.begin() + 1);
    // Beside the control socket, whose directory is the board's own.
    std::string const linePath =
        directory.empty() ? std::string() : directory + "/server-mcc-" + std::to_string(channel) + ".sock";
    std::string const answer = model->farEndCommand(channel, verb, linePath);
    if (!answer.empty())
        return answer;
    return error(usage);
}

} // namespace Sim
} // namespace Board
