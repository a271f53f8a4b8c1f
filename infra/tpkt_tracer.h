#ifndef INFRA_TPKT_TRACER_H
#define INFRA_TPKT_TRACER_H
// A small TPKT server straight on sockets: every client frame's payload (at most 512 bytes) goes
// to one receiver; payloads go out framed to all clients, or from the receiver's call to its sender.
// A client that breaks the framing, fails or cannot take a whole frame is dropped quietly, alone.

#include "runtime/event.h"

#include <list>
#include <memory>

class TPKTTracer {
public:
    class Receiver {
    public:
        virtual ~Receiver() = default;
        // One payload; the bytes are valid only during the call. May call Send to reply.
        virtual void OnReceive(void const* data, unsigned length) = 0;
    };

    class Connection;
    using iterator = std::list<std::unique_ptr<Connection>>::iterator;

    static constexpr unsigned maxPayload = 512;     // the most a client may send in one frame
    static constexpr unsigned maxSendPayload = 65531; // the most the 16-bit length can frame

    TPKTTracer();
    TPKTTracer(TPKTTracer const&) = delete;
    TPKTTracer& operator=(TPKTTracer const&) = delete;
    // Closes every client and the listening socket. Must not run from inside OnReceive.
    ~TPKTTracer();

    // Without a receiver, payloads are read and dropped. The receiver is not owned.
    void Bind(Receiver* r) { receiver = r; }
    void UnBind() { receiver = nullptr; }

    // Listens on every local address; replaces a previous listening socket. False on any
    // failure, which leaves the previous one in place.
    bool Listen(unsigned short port);

    // Frames and sends one payload: from inside OnReceive to the client whose frame is being
    // handled (to nobody once that one is closed), otherwise to every client. A client that
    // does not take the whole frame at once is closed. A payload above maxSendPayload does not
    // fit the length field and is not sent.
    void Send(void const* data, unsigned length);

    // Closes the client and forgets it. Its frame's bytes stay valid until OnReceive returns.
    void CloseConnection(iterator it);
    // The client whose socket is fd, or the end of the list.
    iterator FindConnection(int fd);

private:
    void OnEvent(int fd, short revents);
    void OnDataEvent(int fd, short revents);

    void accept(int listenFd);
    // Reads until the socket has no more; false when the connection was closed.
    bool readFrames(Connection& c);
    // The header is complete: false when it breaks the framing.
    bool takeHeader(Connection& c);
    void deliver(Connection& c);
    // False when the client did not take the whole frame.
    static bool sendFrame(Connection& c, void const* data, unsigned length);

    Receiver* receiver = nullptr;
    Event listenEvent;
    std::list<std::unique_ptr<Connection>> connections;
    iterator current;
    bool delivering = false;               // inside the receiver's call
    std::unique_ptr<Connection> retired;   // closed during that call, freed after it
};

#endif
