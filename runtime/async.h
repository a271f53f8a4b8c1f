#ifndef RUNTIME_ASYNC_H
#define RUNTIME_ASYNC_H
// A descriptor-to-descriptor copy and a TCP connect that run on the loop without ever blocking
// it. Each reports once per Start, to its one bound handler, how the activity ended; the handler
// may destroy the object. Destroying the object ends the activity without a report.

#include "runtime/event.h"
#include "runtime/fd.h"
#include "runtime/timer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace ASync {

// Moves bytes from a source to a destination through one buffer, reading and writing until a
// call would block. The descriptors must be non-blocking; the copy keeps duplicates of them
// and never changes their mode.
class Copy {
public:
    struct Status {
        enum Type {
            Idle = 0,         // never started
            Running = 1,
            Draining = 2,     // source closed by Stop, the buffer still being written
            Flushing = 3,     // everything written, waiting for the flush events
            Failed = 4,
            Completed = 5,
            Reconfigured = 6, // ended by set_events or set_bufsize
        };
    };

    // Poll masks: the source is readable, the destination writable, the destination has
    // flushed what it was given (0: complete without waiting for a flush).
    struct EventsParams {
        EventsParams();
        EventsParams(int src, int dst, int flush);

        int src_events;
        int dst_events;
        int flush_events;
    };

    class Handler {
    public:
        virtual ~Handler() = default;
        virtual void Invoke(Status::Type status) = 0;
    };

    // Calls a member function of T with the final status; a null action does nothing.
    template <class T>
    class THandler : public Handler {
    public:
        using Action = void (T::*)(Status::Type status);
        THandler(Action a, T* o) : action(a), object(o) {}
        void Invoke(Status::Type status) override
        {
            if (action)
                (object->*action)(status);
        }

    private:
        Action action;
        T* object;
    };

    static constexpr unsigned defaultBufsize = 1024;

    Copy();
    Copy(Copy const&) = delete;
    Copy& operator=(Copy const&) = delete;
    ~Copy();

    // Both take effect from the next Start; a running copy ends with Reconfigured.
    void set_events(EventsParams const& params);
    // 0 leaves no buffer, so the next Start takes the default size.
    void set_bufsize(unsigned n);

    template <class T>
    void Bind(typename THandler<T>::Action action, T* object)
    {
        Bind(new THandler<T>(action, object));
    }
    // Takes ownership; the handler bound before is deleted.
    void Bind(Handler* h);
    void UnBind();

    // Copies until the source ends or something fails; may report before it returns.
    void Start(Fd src, Fd dst);
    // A running copy reads no more: it writes what it holds, then ends as at the source's end.
    void Stop();

private:
    // One step of the copy: true when the next one can run at once, false when the copy
    // waits for the loop or has ended (the object may then be gone).
    using Step = bool (Copy::*)();

    bool readStep();
    bool writeStep();
    bool noStep() { return false; }
    void progress();
    bool finishSource();
    bool flushWait();
    void waitFor(int srcMask, int dstMask);
    bool running() const;
    void end(Status::Type s);

    void OnSrcEvent(int fd, short revents);
    void OnDstEvent(int fd, short revents);

    Fd src;
    Fd dst;
    EventsParams params;
    unsigned bufsize = 0;
    Step step = &Copy::noStep;
    std::unique_ptr<Handler> handler;
    Event srcEvent;
    Event dstEvent;
    // Only asks "anything written yet?"; wide enough never to wrap on a long stream.
    std::uint64_t bytesWritten = 0;
    unsigned writePos = 0; // the buffer's unwritten part is [writePos, dataEnd)
    unsigned dataEnd = 0;
    Status::Type status = Status::Idle;
    std::unique_ptr<unsigned char[]> buffer;
};

// Opens a non-blocking TCP connection to "a.b.c.d:port" with a time-out and hands the
// connected socket to its handler.
class Connect {
public:
    struct Status {
        enum Type {
            Idle = 0,
            Connecting = 1,
            Failed = 2, // refused, unreachable, rejected address or timed out
            Connected = 3,
            Stopped = 4,
        };
    };

    class Handler {
    public:
        virtual ~Handler() = default;
        // fd is the connected socket for Connected, empty otherwise; the callee owns it.
        virtual void Invoke(Status::Type status, Fd fd) = 0;
    };

    // Calls a member function of T with the status and the socket; a null action does nothing.
    template <class T>
    class THandler : public Handler {
    public:
        using Action = void (T::*)(Status::Type status, Fd fd);
        THandler(Action a, T* o) : action(a), object(o) {}
        void Invoke(Status::Type status, Fd fd) override
        {
            if (action)
                (object->*action)(status, std::move(fd));
        }

    private:
        Action action;
        T* object;
    };

    Connect();
    Connect(Connect const&) = delete;
    Connect& operator=(Connect const&) = delete;
    ~Connect();

    template <class T>
    void Bind(typename THandler<T>::Action action, T* object)
    {
        Bind(new THandler<T>(action, object));
    }
    // Takes ownership; the handler bound before is deleted.
    void Bind(Handler* h);
    void UnBind();

    // Connects to address (a.b.c.d:port), failing after timeout_ms; may report before it
    // returns. Starting again abandons an attempt in progress without a report.
    void Start(std::string const& address, unsigned timeout_ms);
    // Ends an attempt in progress with Stopped.
    void Stop();

private:
    void OnSocketEvent(int fd, short revents);
    void OnTimeout(Timer* t);
    void end(Status::Type s);

    Status::Type status = Status::Idle;
    Fd socket;
    Event event;
    std::unique_ptr<Handler> handler;
    Timer timer;
};

}  // namespace ASync

#endif
