#ifndef RUNTIME_CHILD_WAIT_H
#define RUNTIME_CHILD_WAIT_H
// Child exits delivered as loop callbacks. A ChildWait, attached with a child's pid, calls
// its bound member function once with the raw wait status when that child ends. The SIGCHLD
// handler reaps every child of the process; no exit is lost, however many end at once.

#include "runtime/dual_list.h"
#include "runtime/event.h"
#include "runtime/fd.h"

#include <csignal>
#include <cstddef>
#include <new>
#include <utility>

class ChildWait : public F_dual_list_item<ChildWait> {
public:
    // A waiter's callback. It always lives in its waiter's own storage, never on the heap.
    class Handler {
    public:
        virtual ~Handler() = default;
        virtual void Invoke(ChildWait& waiter, int status) = 0;
        static void operator delete(void*) {}
    };

    // What a fresh waiter holds: ignores the exit.
    class DummyHandler : public Handler {
    public:
        void Invoke(ChildWait&, int) override {}
    };

    // Calls a member function of T with the exit status.
    template <class T>
    class THandler1 : public Handler {
    public:
        using Action = void (T::*)(int status);
        THandler1(T* o, Action a) : object(o), action(a) {}
        void Invoke(ChildWait&, int status) override { (object->*action)(status); }

    private:
        T* object;
        Action action;
    };

    static constexpr std::size_t storageSize = 64;
    template <class H>
    static constexpr bool fits = sizeof(H) <= storageSize && alignof(H) <= alignof(std::max_align_t);

    // Counts the units that use waiters, so that the service exists before the first static
    // object of any of them is built and after the last is destroyed.
    class Init {
    public:
        Init();
        ~Init();
        Init(Init const&) = delete;
        Init& operator=(Init const&) = delete;
    };
    static int UsageCounter;

    ChildWait();
    ChildWait(ChildWait const&) = delete;
    ChildWait& operator=(ChildWait const&) = delete;
    // Destroys the handler in place, then detaches.
    ~ChildWait();

    // Replaces the handler in place; attaches nothing.
    template <class T>
    void Bind(T* object, void (T::*action)(int status))
    {
        emplace<THandler1<T>>(object, action);
    }

    // Waits for the child `pid`: its exit reaches the handler once, from the loop. Attaching
    // an attached waiter again moves it to the end of the list.
    void Attach(int pid);
    // Harmless for a waiter that is not attached.
    void Detach();
    int pid() const { return pid_; }

    static void Activate();
    static void Initialize();
    static void Cleanup();

private:
    friend class ChildWaitService;

    template <class H, class... Args>
    void emplace(Args&&... args)
    {
        static_assert(fits<H>, "the handler does not fit the waiter's storage");
        handler->~Handler();
        handler = ::new (static_cast<void*>(handlerStorage)) H(std::forward<Args>(args)...);
    }

    int pid_ = 0;
    alignas(std::max_align_t) unsigned char handlerStorage[storageSize];
    Handler* handler;
};

static ChildWait::Init childWaitInit;

// The one service behind every waiter (ChildWaitService::childWaitService). The SIGCHLD
// handler reaps children and writes one 8-byte record (pid, raw status; host order) per
// child into a datagram socket pair; the loop reads the records and calls the waiters.
class ChildWaitService {
public:
    ChildWaitService() = default;
    ChildWaitService(ChildWaitService const&) = delete;
    ChildWaitService& operator=(ChildWaitService const&) = delete;
    // Closes both ends; the SIGCHLD handler stays installed and, with no service, does nothing.
    ~ChildWaitService();

    // Opens the socket pair, watches it and installs the SIGCHLD handler. Once only.
    void Activate();
    void Attach(ChildWait* waiter);
    void Detach(ChildWait* waiter);

    void OnChildEvent(int fd, short revents);
    void SigChldHandler();
    static void SigChldHandlerWrapper(int, siginfo_t*, void*);

    static ChildWaitService* childWaitService;

private:
    struct Record {
        int pid;
        int status;
    };

    bool isListed(ChildWait* waiter) const;
    void reap();
    bool send(Record const& r);
    void dispatch(Record const& r);

    Event event;
    Fd writeEnd;
    F_dual_list<ChildWait> waiters;
    // A reaped child whose record did not fit into the full socket. While it is held no
    // further child is reaped, so the others wait as zombies until the loop has read.
    Record held = {0, 0};
    volatile sig_atomic_t holding = 0;
};

#endif
