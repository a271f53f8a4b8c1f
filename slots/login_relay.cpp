// The login-request relay: records, the peer check, one connection (AuthClient), the listener
// and routing of ModemFactory, and the modem slot's side (its reports and its answer).

#include "slots/login_relay.h"

#include "slots/modem.h"

#include "infra/listening.h"
#include "messages/BASE.h"
#include "runtime/ext.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <vector>

namespace {

// Where the login program finds the relay.
constexpr char const* relayAddress = "127.0.0.1";
constexpr unsigned short relayPort = 52000;
// Connections the kernel may hold pending. OnSocketEvent takes only one of them for each readable
// event.
constexpr int relayBacklog = 64;

char const* errorText(int error)
{
    return std::strerror(error);
}

// A text field of a record: up to the first NUL byte, or the whole field.
std::string textField(unsigned char const* field, std::size_t size)
{
    // Example: a field holding "bob", a NUL and more bytes gives "bob". A field with no NUL gives
    // all `size` bytes, so a name is never read past its field.
    std::size_t n = 0;
    while (n < size && field[n] != 0)
        ++n;
    return std::string(reinterpret_cast<char const*>(field), n);
}

// OnSocketEvent takes connections through this pointer. setAcceptFunction replaces it, and passing
// null there restores accept4.
ModemFactory::AcceptFunction acceptFunction = ::accept4;

// Every connection that exists. The factory forgets its connections when the program ends
// without deleting them; whatever is still open then is closed and deleted here: the registry is
// made with the first connection, after the factory, so it goes before it (the factory never
// touches its connections on its way out) and before the loop.
std::set<AuthClient*>* liveClients = nullptr; // while the registry exists

// The constructor publishes the set. The destructor clears the pointer before deleting any client,
// so each ~AuthClient's untrack finds no registry and does not erase from the set that is being
// iterated.
struct LiveClients {
    LiveClients() { liveClients = &clients; }
    ~LiveClients()
    {
        liveClients = nullptr;
        for (AuthClient* client : clients)
            delete client;
    }
    std::set<AuthClient*> clients;
};

void track(AuthClient* client)
{
    static LiveClients live;
    // Once the registry's destructor has started, the pointer is null and new clients are no
    // longer recorded.
    if (liveClients)
        liveClients->insert(client);
}

void untrack(AuthClient* client)
{
    if (liveClients)
        liveClients->erase(client);
}

} // namespace

// ---------------------------------------------------------------- records

std::uint32_t attr::word(std::size_t offset) const
{
    // Reads four bytes at `offset` in host byte order. memcpy allows any offset whatever its
    // alignment. Nothing checks the bound, so offset + 4 must lie within the record.
    std::uint32_t value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

void attr::setWord(std::size_t offset, std::uint32_t value)
{
    std::memcpy(bytes + offset, &value, sizeof value);
}

// Length sits at byte 0, type at 4 and session at 8, so every record's own words start at byte 12.
void attr::setHeader(std::uint32_t length, std::uint32_t type, std::int32_t session)
{
    setWord(0, length);
    setWord(4, type);
    setWord(8, static_cast<std::uint32_t>(session));
}

// Expected total length for each known type. It is 0 for an unknown type, which LengthFits takes
// to mean that any length fits.
std::size_t attr::sizeOf(std::uint32_t type)
{
    switch (type) {
    case authRequest: return voauth::size;
    case accept: return 16;
    case address: return 36;
    case accounting: return voacct::size;
    default: return 0;
    }
}

bool voauth::unpack(attr const& record, voauth& out)
{
    // Type and exact length must both match, so both fields lie inside the record. On a mismatch
    // `out` is left untouched.
    if (record.type() != attr::authRequest || record.length() != size)
        return false;
    out.session = record.session();
    out.username = textField(record.bytes + 12, fieldSize);
    out.password = textField(record.bytes + 12 + fieldSize, fieldSize);
    return true;
}

bool voacct::unpack(attr const& record, voacct& out)
{
    if (record.type() != attr::accounting || record.length() != size)
        return false;
    // Each counter is two host-order words with the high word first. For example, octetsOut is
    // read from 24 (high) and 28 (low).
    auto counter = [&record](std::size_t offset) {
        Counter c;
        c.high = record.word(offset);
        c.low = record.word(offset + 4);
        return c;
    };
    out.session = record.session();
    // Bytes 12 to 23 and 60 to 63 are not read.
    out.octetsOut = counter(24);
    out.octetsIn = counter(32);
    out.packetsOut = counter(40);
    out.packetsIn = counter(48);
    out.sessionTime = record.word(56);
    return true;
}

attr makeAcceptRecord(std::int32_t session)
{
    attr record;
    record.setHeader(16, attr::accept, session);
    // The word after the header is 1 here and 0 in the address record.
    record.setWord(12, 1);
    return record;
}

attr makeAddressRecord(std::int32_t session, std::uint32_t remoteAddr, std::uint32_t netmask, std::uint32_t gateway,
                       std::uint32_t dns, std::int32_t mtu)
{
    attr record;
    // Layout: 12 is zero, 16 the remote address, 20 the netmask, 24 the gateway, 28 the dns server
    // and 32 the mtu, which gives 36 bytes, the length sizeOf gives for this type.
    record.setHeader(36, attr::address, session);
    record.setWord(12, 0);
    // The addresses are network byte order values already: their bytes go out as they stand.
    record.setWord(16, remoteAddr);
    record.setWord(20, netmask);
    record.setWord(24, gateway);
    record.setWord(28, dns);
    record.setWord(32, static_cast<std::uint32_t>(mtu));
    return record;
}

std::uint32_t addressWord(std::string const& dotted)
{
    // inet_addr returns the address in network byte order. For text it cannot parse it returns
    // INADDR_NONE, and that value then goes into the record.
    return ::inet_addr(dotted.c_str());
}

// ---------------------------------------------------------------- who may connect

namespace relaypeer {

namespace {

constexpr std::size_t headerSize = sizeof(nlmsghdr);
// How long the kernel's answer may take; it is queued before the request's send returns.
constexpr int answerWaitMs = 100;

} // namespace

// Builds one netlink message: a header followed by an inet_diag_req_v2 that names a single TCP
// socket by its four-tuple. Ports and addresses are copied in the network order in which
// sockaddr_in holds them, and only the first word of each address array is used, as IPv4 needs.
// With no cookie, the kernel matches by the tuple alone.
std::vector<unsigned char> ownerRequest(sockaddr_in const& local, sockaddr_in const& remote, std::uint32_t sequence)
{
    inet_diag_req_v2 request{};
    request.sdiag_family = AF_INET;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0u; // whatever state it is in
    request.id.idiag_sport = local.sin_port;
    request.id.idiag_dport = remote.sin_port;
    request.id.idiag_src[0] = local.sin_addr.s_addr;
    request.id.idiag_dst[0] = remote.sin_addr.s_addr;
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(headerSize + sizeof request);
    header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    header.nlmsg_flags = NLM_F_REQUEST; // the one socket, not a dump of all
    header.nlmsg_seq = sequence;

    std::vector<unsigned char> bytes(header.nlmsg_len);
    std::memcpy(bytes.data(), &header, headerSize);
    std::memcpy(bytes.data() + headerSize, &request, sizeof request);
    return bytes;
}

// Walks the messages in the answer. A header shorter than itself, or longer than what is left,
// makes the whole answer unusable. Messages with another sequence number are skipped by their
// aligned length. The first message with our sequence decides: an NLMSG_ERROR reply to the request
// carries that sequence too, so it gives null rather than being skipped.
std::optional<uid_t> ownerOf(unsigned char const* answer, std::size_t size, std::uint32_t sequence)
{
    std::size_t at = 0;
    while (size - at >= headerSize) {
        nlmsghdr header;
        std::memcpy(&header, answer + at, headerSize);
        if (header.nlmsg_len < headerSize || header.nlmsg_len > size - at)
            return std::nullopt;
        if (header.nlmsg_seq == sequence) {
            if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || header.nlmsg_len < headerSize + sizeof(inet_diag_msg))
                return std::nullopt; // an error, the end of a dump, or something cut short
            inet_diag_msg message;
            std::memcpy(&message, answer + at + headerSize, sizeof message);
            // A socket no process holds any more is listed with uid 0 whoever owned it: it vouches
            // for nobody.
            if (message.idiag_inode == 0)
                return std::nullopt;
            return static_cast<uid_t>(message.idiag_uid);
        }
        at += NLMSG_ALIGN(header.nlmsg_len);
    }
    return std::nullopt;
}

std::optional<uid_t> peerOwner(INet4::Addr const& peer, INet4::Addr const& server)
{
    // Increases with each query so that ownerOf can pick out the answer to this one.
    static std::uint32_t sequence = 0;
    sockaddr_in peerEnd;
    sockaddr_in serverEnd;
    std::memcpy(&peerEnd, static_cast<sockaddr const*>(peer), sizeof peerEnd);
    std::memcpy(&serverEnd, static_cast<sockaddr const*>(server), sizeof serverEnd);

    // A fresh diagnostic socket for each query, closed by Fd when the function returns. Every
    // failure below gives null, and the caller refuses the connection on null.
    Fd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag.is_valid())
        return std::nullopt;
    // The peer's socket: its local end is the peer, its remote end is us.
    std::vector<unsigned char> const request = ownerRequest(peerEnd, serverEnd, ++sequence);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.lowlevel_fd(), request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(request.size()))
        return std::nullopt;
    pollfd ready{diag.lowlevel_fd(), POLLIN, 0};
    // Waits up to answerWaitMs inside the event loop, so an accept can hold up other events for
    // that long.
    if (::poll(&ready, 1, answerWaitMs) != 1)
        return std::nullopt;
    unsigned char answer[8192];
    // MSG_DONTWAIT makes sure the read cannot block once poll has reported the socket readable.
    ssize_t const n = ::recv(diag.lowlevel_fd(), answer, sizeof answer, MSG_DONTWAIT);
    if (n <= 0)
        return std::nullopt;
    return ownerOf(answer, static_cast<std::size_t>(n), sequence);
}

} // namespace relaypeer

// ---------------------------------------------------------------- one connection

AuthClient::AuthClient(Fd fd, INet4::Addr const& addr, ModemFactory& factory)
    : mFd(std::move(fd)), mAddr(addr), mFactory(factory)
{
    // The client is registered as soon as it is built. The destructor untracks it before releasing
    // the event.
    mEvent.Bind("AuthClient::OnSocketEvent", &AuthClient::OnSocketEvent, this);
    track(this);
}

AuthClient::~AuthClient()
{
    untrack(this);
    mEvent.Release();
}

void AuthClient::PutHeader(std::ostream& os) const
{
    os << "auth client " << mAddr << ": ";
}

void AuthClient::Activate()
{
    // Reading starts only here. The factory calls this after adding the client to its list, so
    // every record delivered comes from a listed client.
    mEvent.Schedule(mFd, POLLIN);
}

void AuthClient::OnSocketEvent(int, short revents)
{
    Guard guard(*this);
    // Errors are handled first. Queued answers are flushed before reading, so answers produced by
    // new records go out behind them. If Flush drops the connection, reading is skipped.
    if (revents & (POLLERR | POLLHUP)) {
        OnDisconnect();
        return;
    }
    if ((revents & POLLOUT) && !Flush())
        return;
    if (revents & POLLIN)
        ReadRecords();
}

// Two-phase framing in one buffer. First it reads attr::minSize bytes, the length word. Then
// mReadEnd grows to that length and the rest is read. Example: length 36 reads 32 more bytes, then
// Deliver runs and the state resets for the next record. Reading continues until EAGAIN. The loop
// condition stops it once a drop during delivery has closed the descriptor.
void AuthClient::ReadRecords()
{
    while (mFd.is_valid()) {
        ssize_t const n = ::read(mFd.lowlevel_fd(), mBuffer.bytes + mReadPos, mReadEnd - mReadPos);
        if (n < 0) {
            int const error = errno;
            if (error == EINTR)
                continue;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return;
            Drop(std::string("read error: ") + errorText(error));
            return;
        }
        if (n == 0) {
            OnDisconnect();
            return;
        }
        mReadPos += static_cast<std::size_t>(n);
        if (mReadPos < mReadEnd)
            continue;
        std::uint32_t const length = mBuffer.length();
        if (mReadEnd == attr::minSize) {
            // Only the length word so far. A record too short to hold its type and session id
            // would be read with the words of an earlier record: it is refused like one too long.
            if (length < attr::headerSize || length > attr::maxSize) {
                Drop("bad record length: " + std::to_string(length));
                return;
            }
            mReadEnd = length;
            continue;
        }
        mReadPos = 0;
        mReadEnd = attr::minSize;
        Deliver();
    }
}

bool AuthClient::LengthFits() const
{
    std::size_t const wanted = attr::sizeOf(mBuffer.type());
    // A record of unknown type passes whatever its length, and is routed by its session like any
    // other.
    return wanted == 0 || wanted == mBuffer.length();
}

void AuthClient::Deliver()
{
    if (!LengthFits()) {
        char const* what = "record";
        switch (mBuffer.type()) {
        case attr::authRequest: what = "auth request"; break;
        case attr::accept: what = "auth accept"; break;
        case attr::address: what = "auth ip"; break;
        case attr::accounting: what = "auth accounting"; break;
        }
        Drop(std::string(what) + ", invalid size: " + std::to_string(mBuffer.length()));
        return;
    }
    // Any record, whatever its type, claims its session. Clearing the others leaves at most one
    // connection owning each session, which SendAuth relies on.
    int const session = mBuffer.session();
    // The session's answers now belong to this connection alone.
    for (AuthClient* other : mFactory.authClients())
        if (other != this && other->mSessionId == session)
            other->mOwnsSession = false;
    mSessionId = session;
    mOwnsSession = true;
    mFactory.OnAuth(&mBuffer);
}

bool AuthClient::Send(attr* record)
{
    Guard guard(*this);
    if (!mFd.is_valid())
        return false;
    // Clamping keeps a record with a bad length word from sending fewer bytes than the length word
    // or more than the buffer holds.
    std::size_t const length = std::min<std::size_t>(std::max<std::size_t>(record->length(), attr::minSize),
                                                     attr::maxSize);
    // Behind queued bytes a record waits its turn.
    if (!mQueued.empty())
        return Queue(record->bytes, length);
    std::size_t done = 0;
    while (done < length) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a signal. A partial send
        // queues the remainder and returns true.
        ssize_t const n = ::send(mFd.lowlevel_fd(), record->bytes + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        int const error = errno;
        if (n < 0 && error == EINTR)
            continue;
        if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK))
            return Queue(record->bytes + done, length - done);
        Drop(std::string("write error: ") + (n < 0 ? errorText(error) : "nothing written"));
        return false;
    }
    return true;
}

bool AuthClient::Queue(unsigned char const* data, std::size_t size)
{
    // The cap keeps a peer that never reads from growing the queue without end. Asking for POLLOUT
    // makes the loop call Flush when the socket can take more.
    if (mQueued.size() + size > maxQueued) {
        Drop("peer does not read its answers, " + std::to_string(mQueued.size()) + " bytes queued");
        return false;
    }
    mQueued.append(reinterpret_cast<char const*>(data), size);
    mEvent.SetEvents(POLLIN | POLLOUT);
    return true;
}

bool AuthClient::Flush()
{
    // Sent bytes are erased from the front. Once the queue is empty, interest drops back to
    // POLLIN, because a writable socket would otherwise wake the loop on every pass.
    while (!mQueued.empty()) {
        ssize_t const n = ::send(mFd.lowlevel_fd(), mQueued.data(), mQueued.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            mQueued.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        int const error = errno;
        if (n < 0 && error == EINTR)
            continue;
        if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK))
            return true;
        Drop(std::string("write error: ") + (n < 0 ? errorText(error) : "nothing written"));
        return false;
    }
    mEvent.SetEvents(POLLIN);
    return true;
}

void AuthClient::Drop(std::string const& why)
{
    std::cerr << ext::header(this) << why << ", connection dropped" << std::endl;
    OnDisconnect();
}

void AuthClient::OnDisconnect()
{
    // The client is closed but not deleted, and it stays in the factory's list until
    // CheckDisconnect reports it. Clearing mOwnsSession keeps SendAuth from choosing it.
    mFd.close();
    mEvent.Release();
    mQueued.clear();
    mOwnsSession = false;
}

void AuthClient::CheckDisconnect()
{
    // The factory deletes this client during that call, so nothing may touch the object
    // afterwards.
    if (!mFd.is_valid())
        mFactory.OnAuthSocketDisconnect(this);
}

// ---------------------------------------------------------------- the factory's relay

void ModemFactory::setAcceptFunction(AcceptFunction accept)
{
    // Null restores accept4.
    acceptFunction = accept ? accept : ::accept4;
}

void ModemFactory::Init()
{
    // OpenRelay returns false only when bind fails, and only that case is retried. Every other
    // failure leaves the relay closed with no retry.
    if (!OpenRelay(true))
        mRebindTimer.set(Control::Listening::rebindDelay, &ModemFactory::OnRebind, this);
}

void ModemFactory::OnRebind(Timer*)
{
    if (!OpenRelay(false))
        mRebindTimer.set(Control::Listening::rebindDelay, &ModemFactory::OnRebind, this);
}

bool ModemFactory::OpenRelay(bool first)
{
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.is_valid()) {
        int const error = errno;
        std::cerr << ext::header(this) << "fail to create auth socket: " << errorText(error) << std::endl;
        return true;
    }
    // A restarted server must get its port back while connections of the previous one linger.
    int const on = 1;
    ::setsockopt(s.lowlevel_fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    INet4::Addr address{std::string(relayAddress)};
    address.port(relayPort);
    // Binding to the loopback address means only local programs can connect.
    if (::bind(s.lowlevel_fd(), address, address.size()) != 0) {
        // Another server may hold the port while this one waits to take over: said once, and
        // tried again until it is free, which is said too.
        int const error = errno;
        if (first)
            std::cerr << ext::header(this) << "fail to bind auth socket: " << errorText(error)
                      << "; trying again every " << Control::Listening::rebindDelay / 1000 << " s" << std::endl;
        return false;
    }
    if (::listen(s.lowlevel_fd(), relayBacklog) != 0) {
        int const error = errno;
        std::cerr << ext::header(this) << "fail to listen auth socket: " << errorText(error) << std::endl;
        return true;
    }
    if (!s.NonBlock()) {
        int const error = errno;
        std::cerr << ext::header(this) << "can't set socket to non block mode: " << errorText(error) << std::endl;
        return true;
    }
    // The descriptor is kept only after every step has succeeded. On each early return, Fd closes
    // the half-set-up socket.
    mAuthFd = std::move(s);
    mAuthEvent.Schedule(mAuthFd, POLLIN);
    if (!first)
        std::cerr << ext::header(this) << "auth socket bound to " << relayAddress << ':' << relayPort
                  << " after waiting" << std::endl;
    return true;
}

void ModemFactory::OnAcceptPauseEnd(Timer*)
{
    // A listener error during the pause has released the event, and then it stays released.
    if (mAuthEvent.IsActive())
        mAuthEvent.SetEvents(POLLIN);
}

void ModemFactory::OnSocketEvent(int, short revents)
{
    // A listener error closes the relay for good, because nothing here reopens it. The pending
    // pause is reset so that its end does not rearm a released event.
    if (revents & (POLLERR | POLLHUP)) {
        std::cerr << ext::header(this) << "auth server socket error." << std::endl;
        mAcceptPause.reset();
        mAuthEvent.Release();
        mAuthFd.close();
        return;
    }
    if (!(revents & POLLIN) || !mAuthFd.is_valid())
        return;

    INet4::Addr peer;
    socklen_t size = peer.size();
    // Accepted sockets are non-blocking and close-on-exec from the start, so no separate switch
    // can fail.
    int const fd = acceptFunction(mAuthFd.lowlevel_fd(), peer, &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        // The socket is taken non-blocking by accept itself, so a failed accept is the one
        // failure of taking a connection; it is reported like a failed switch to non-blocking.
        int const error = errno;
        std::cerr << ext::header(this) << "fail to set nonblock mode.";
        if (Control::Listening::OutOfResources(error)) {
            // The connection stays pending and the listener readable: polling it again at once
            // would only spin the loop.
            mAuthEvent.SetEvents(0);
            mAcceptPause.set(Control::Listening::acceptBackoff, &ModemFactory::OnAcceptPauseEnd, this);
            std::cerr << " (" << errorText(error) << "; accepting again in " << Control::Listening::acceptBackoff
                      << " ms)";
        }
        std::cerr << std::endl;
        return;
    }
    // The Fd owns the connection, so every refusal below closes it by returning.
    Fd socket(fd);

    // Records change what the controller is asked and whom its answers reach: only a program of
    // root or of the server's own user may send them.
    INet4::Addr local;
    socklen_t localSize = local.size();
    std::optional<uid_t> owner;
    // getsockname gives the server end of this connection, which is the remote end of the peer's
    // socket. If it fails, the owner stays unknown and the connection is refused.
    if (::getsockname(socket.lowlevel_fd(), local, &localSize) == 0)
        owner = relaypeer::peerOwner(peer, local);
    if (!owner || !relaypeer::mayUse(*owner, ::geteuid())) {
        std::cerr << ext::header(this) << "auth connection from " << peer << " refused: ";
        if (owner)
            std::cerr << "its socket belongs to uid " << *owner << std::endl;
        else
            std::cerr << "the owner of its socket is unknown" << std::endl;
        return;
    }

    AuthClient* client = new AuthClient(std::move(socket), peer, *this);
    // Clients are kept in order of arrival, and SendAuth sends to the first open owner it finds.
    mAuthClients.push_back(client);
    client->Activate();
    std::cerr << ext::header(this) << "incoming auth connection from " << peer << std::endl;
}

void ModemFactory::OnAuth(attr* record)
{
    int const session = record->session();
    // The record goes to the first modem slot whose EqAuthId matches the session. Records for
    // unknown sessions are only logged.
    for (ModemSlot* slot : mModems)
        if (slot->EqAuthId(session)) {
            slot->OnAuth(record);
            return;
        }
    std::cerr << ext::header(this) << "receive auth request for unknown session " << static_cast<unsigned>(session)
              << std::endl;
}

void ModemFactory::SendAuth(attr* record)
{
    int const session = record->session();
    for (AuthClient* client : mAuthClients)
        if (client->IsOpen() && client->OwnsSession() && client->GetSessionId() == session) {
            client->Send(record);
            return;
        }
    std::clog << ext::header(this) << "send error: unknown auth " << session << " session." << std::endl;
}

void ModemFactory::OnAuthSocketDisconnect(AuthClient* client)
{
    std::clog << ext::header(this) << "auth client " << client->GetAddr() << " disconnected." << std::endl;
    // The client is removed from the list before it is deleted, so later walks of the list never
    // see a freed pointer.
    mAuthClients.remove(client);
    delete client;
}

// ---------------------------------------------------------------- the slot's side

void ModemSlot::OnAuth(attr* record)
{
    // The length is read first so that the size logs below can report it.
    std::uint32_t const length = record->length();
    switch (record->type()) {
    case attr::authRequest: {
        voauth request;
        // unpack checks the exact length, so a request of the right type but the wrong size is
        // only logged.
        if (voauth::unpack(*record, request))
            OnAuthRequest(&request);
        else
            std::cerr << ext::header(this) << "auth request, invalid size: " << length << std::endl;
        return;
    }
    case attr::accept:
        std::cerr << ext::header(this) << "auth accept, ignored." << std::endl;
        return;
    case attr::address:
        std::cerr << ext::header(this) << "auth ip, ignored." << std::endl;
        return;
    case attr::accounting: {
        voacct accounting;
        if (voacct::unpack(*record, accounting))
            OnAcctInformation(&accounting);
        else
            std::cerr << ext::header(this) << "auth accounting, invalid size: " << length << std::endl;
        return;
    }
    default: {
        // The stream's flags are saved and restored so that std::hex does not carry over into
        // later output on std::cerr.
        std::ios_base::fmtflags const flags = std::cerr.flags();
        std::cerr << ext::header(this) << "unknown request from portslave: 0x" << std::hex << record->type()
                  << std::endl;
        std::cerr.flags(flags);
        return;
    }
    }
}

void ModemSlot::OnAuthRequest(voauth const* record)
{
    TERM::ModemProceeding proceeding;
    TERM::MdmRequestUserAuth::Ref auth = proceeding.select_auth();
    auth.set_username(record->username);
    auth.set_password(record->password);
    OnModem(proceeding);
}

void ModemSlot::OnAcctInformation(voacct const* record)
{
    // Each word keeps its bits: one of 2^31 or more travels as the negative number with them.
    auto word = [](std::uint32_t value) { return static_cast<int>(value); };
    auto counter = [&word](BASE::view::INTEGER64Bits::Ref to, voacct::Counter const& from) {
        to.set_low(word(from.low));
        to.set_high(word(from.high));
    };
    TERM::ModemProceeding proceeding;
    TERM::MdmAccounting::Ref accounting = proceeding.select_acct();
    counter(accounting.set_octetsOut(), record->octetsOut);
    counter(accounting.set_octetsIn(), record->octetsIn);
    counter(accounting.set_packetsOut(), record->packetsOut);
    counter(accounting.set_packetsIn(), record->packetsIn);
    // The session time is a single word, so it travels as a 64-bit counter whose high word is 0.
    counter(accounting.set_time(), voacct::Counter{0, record->sessionTime});
    OnModem(proceeding);
}

bool ModemSlot::IActivate(TERM::TermActivateParams::ConstRef params)
{
    // Without modem parameters the activate fails and no records are sent.
    if (!params.modem_isSelected()) {
        std::cerr << ext::header(this) << "modem's activation requests parameter." << std::endl;
        return false;
    }
    TERM::ModemUserParameters::ConstRef const user = params.get_modem();
    ModemFactory* factory = GetSlotFactory();
    // With no factory, the activate succeeds without sending anything.
    if (!factory)
        return true;
    // The answers are keyed by the modem's id. They reach the connection that last sent a record
    // for that session, accept first and then address.
    int const session = modem_id();
    attr accept = makeAcceptRecord(session);
    factory->SendAuth(&accept);
    attr address = makeAddressRecord(session, addressWord(user.get_remoteAddr()), addressWord(user.get_netmask()),
                                     addressWord(user.get_gateway()), addressWord(user.get_dns()),
                                     user.get_mtu().getValue());
    factory->SendAuth(&address);
    return true;
}
