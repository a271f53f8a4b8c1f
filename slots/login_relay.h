#ifndef SLOTS_LOGIN_RELAY_H
#define SLOTS_LOGIN_RELAY_H
// The login-request relay: the outside login program (portslave) that serves the dial-in users
// of PPP calls reaches the server over TCP on 127.0.0.1 port 52000, one connection per instance.
// It sends a user's authentication request and the call's accounting as `attr` records, which
// become `modemProceeding` signals of the modem slot whose relay session id is the record's;
// the controller answers by activating that slot, which sends an accept and an address record
// back. The listener and the routing live in ModemFactory (modem.h), one connection in
// AuthClient.
//
// Records are 32-bit words in this machine's byte order (both ends run on the same machine),
// except the four addresses of the address record, which are in network byte order. Every
// record is packed and unpacked here word by word, never by laying a struct over the bytes.
//
// Only a peer whose socket belongs to root or to the server's own user is served. A record whose
// length does not fit its type ends its connection, and an answer goes only to the open
// connection that last delivered a record of its session.

#include "runtime/event.h"
#include "runtime/fd.h"
#include "runtime/inet_addr.h"

#include <netinet/in.h>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

class ModemFactory;

// ---------------------------------------------------------------- records

// One whole record as it travels: the header {length, type, session id} and the payload.
struct attr {
    static constexpr std::size_t minSize = 4;
    static constexpr std::size_t maxSize = 512;
    // Length, type and session id.
    static constexpr std::size_t headerSize = 12;

    enum Type : std::uint32_t { authRequest = 1, accept = 2, address = 3, accounting = 4 };

    std::uint32_t length() const { return word(0); }
    std::uint32_t type() const { return word(4); }
    std::int32_t session() const { return static_cast<std::int32_t>(word(8)); }

    // The word at a byte offset, in this machine's byte order.
    std::uint32_t word(std::size_t offset) const;
    void setWord(std::size_t offset, std::uint32_t value);
    // Sets the header.
    void setHeader(std::uint32_t length, std::uint32_t type, std::int32_t session);

    // The one length a record of this type may have; 0 for a type without a fixed length.
    static std::size_t sizeOf(std::uint32_t type);

    unsigned char bytes[maxSize] = {};
};

// Type 1, login program to server: a user's authentication request.
struct voauth {
    static constexpr std::size_t size = 140;
    // Each text field: text ending at the first NUL byte or at the end of the field.
    static constexpr std::size_t fieldSize = 64;

    // False (and nothing read) unless the record is a type 1 record of 140 bytes.
    static bool unpack(attr const& record, voauth& out);

    std::int32_t session = 0;
    std::string username;
    std::string password;
};

// Type 4, login program to server: the call's accounting.
struct voacct {
    static constexpr std::size_t size = 64;

    struct Counter {
        std::uint32_t high = 0;
        std::uint32_t low = 0;
    };

    // False (and nothing read) unless the record is a type 4 record of 64 bytes.
    static bool unpack(attr const& record, voacct& out);

    std::int32_t session = 0;
    Counter octetsOut;
    Counter octetsIn;
    Counter packetsOut;
    Counter packetsIn;
    std::uint32_t sessionTime = 0;
};

// Type 2, server to login program, 16 bytes: the user is accepted.
attr makeAcceptRecord(std::int32_t session);
// Type 3, server to login program, 36 bytes: the user's addresses (each already in network byte
// order, as addressWord gives them) and MTU.
attr makeAddressRecord(std::int32_t session, std::uint32_t remoteAddr, std::uint32_t netmask, std::uint32_t gateway,
                       std::uint32_t dns, std::int32_t mtu);
// A dotted text as inet_addr converts it: network byte order; INADDR_NONE when it does not convert.
std::uint32_t addressWord(std::string const& dotted);

// ---------------------------------------------------------------- who may connect

namespace relaypeer {

// The owner of one TCP socket is asked of the kernel's socket diagnostics (NETLINK_SOCK_DIAG,
// inet_diag), by the exact ends of the socket: no table of every socket is read.

// The request for the one TCP socket whose local end is `local` and whose remote end is
// `remote`: a netlink header in this machine's byte order, then the inet_diag request.
std::vector<unsigned char> ownerRequest(sockaddr_in const& local, sockaddr_in const& remote, std::uint32_t sequence);

// The owner the kernel's answer to the request numbered `sequence` gives. None when the answer is
// an error (no such socket among them), is not for that request or is cut short, or names a
// socket that no process holds any more (a closed socket lingering, listed with inode 0 and uid 0).
std::optional<uid_t> ownerOf(unsigned char const* answer, std::size_t size, std::uint32_t sequence);

// Root and the server's own user may use the relay; nobody else.
inline bool mayUse(uid_t owner, uid_t self) { return owner == 0 || owner == self; }

// The owner of the peer's socket of an accepted loopback connection: `peer` is the peer's end,
// `server` our end of it. Asks the kernel at the moment of the call; none when the kernel could
// not be asked or did not answer at once.
std::optional<uid_t> peerOwner(INet4::Addr const& peer, INet4::Addr const& server);

} // namespace relaypeer

// ---------------------------------------------------------------- the guard

// Counts the running guarded frames of an object in its member Counter; when the outermost one
// ends it calls the member Done, which may delete the object.
template <class T, void (T::*Done)(), int T::*Counter>
class RecursiveGuard {
public:
    explicit RecursiveGuard(T& o) : object(o) { ++(object.*Counter); }
    ~RecursiveGuard()
    {
        if (--(object.*Counter) == 0)
            (object.*Done)();
    }
    RecursiveGuard(RecursiveGuard const&) = delete;
    RecursiveGuard& operator=(RecursiveGuard const&) = delete;

private:
    T& object;
};

// ---------------------------------------------------------------- one connection

// One accepted relay connection. Its handlers run under a RecursiveGuard: a connection that
// closes is deleted (by its factory) only when the outermost of its running handlers ends.
class AuthClient {
public:
    // The most bytes of answers held back for a peer that does not read; beyond it the
    // connection is dropped.
    static constexpr std::size_t maxQueued = 16 * 1024;

    // Takes the non-blocking socket, the peer and the factory; nothing is read before Activate.
    AuthClient(Fd fd, INet4::Addr const& addr, ModemFactory& factory);
    ~AuthClient();
    AuthClient(AuthClient const&) = delete;
    AuthClient& operator=(AuthClient const&) = delete;

    // Starts watching the socket.
    void Activate();
    void OnSocketEvent(int fd, short revents);
    // Writes the record, or queues what the socket cannot take now. False when the connection is
    // closed or closes on this write (the record is lost).
    bool Send(attr* record);
    // Closes the socket and stops watching it; the deletion follows from CheckDisconnect.
    void OnDisconnect();
    // Hands a closed connection to its factory, which deletes it.
    void CheckDisconnect();

    INet4::Addr const& GetAddr() const { return mAddr; }
    // The session id of the last complete record received; -1 before the first.
    int GetSessionId() const { return mSessionId; }
    bool IsOpen() const { return mFd.is_valid(); }
    // True when this connection delivered the latest record of its session of all connections,
    // so answers of that session are its own. Never before its first record.
    bool OwnsSession() const { return mOwnsSession; }

    // "auth client a.b.c.d:port: ", the start of the connection's log lines.
    void PutHeader(std::ostream& os) const;

    // For the tests.
    std::size_t queuedBytes() const { return mQueued.size(); }

private:
    void ReadRecords();
    // The record in mBuffer is complete: checked, bound to its session and routed.
    void Deliver();
    // False when the record's length is not the one of its type (logged).
    bool LengthFits() const;
    // Writes what is queued; false when the connection closed.
    bool Flush();
    // Queues bytes that could not be written; false (connection closed) when over maxQueued.
    bool Queue(unsigned char const* data, std::size_t size);
    // Drops the connection with a reason on the error stream.
    void Drop(std::string const& why);

    Event mEvent;
    Fd mFd;
    INet4::Addr mAddr;
    int mRecursionLevel = 0;
    attr mBuffer;
    std::size_t mReadPos = 0;
    std::size_t mReadEnd = attr::minSize;
    ModemFactory& mFactory;
    int mSessionId = -1;
    bool mOwnsSession = false;
    std::string mQueued;

    using Guard = RecursiveGuard<AuthClient, &AuthClient::CheckDisconnect, &AuthClient::mRecursionLevel>;
};

#endif
