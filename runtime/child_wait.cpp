#include "runtime/child_wait.h"

#include "runtime/signals.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

// ---------------------------------------------------------------- ChildWait

int ChildWait::UsageCounter = 0;
ChildWaitService* ChildWaitService::childWaitService = nullptr;

ChildWait::Init::Init()
{
    if (UsageCounter++ == 0)
        ChildWait::Initialize();
}

ChildWait::Init::~Init()
{
    if (UsageCounter-- == 1)
        ChildWait::Cleanup();
}

ChildWait::ChildWait() : handler(::new (static_cast<void*>(handlerStorage)) DummyHandler) {}

ChildWait::~ChildWait()
{
    handler->~Handler();
    Detach();
}

void ChildWait::Attach(int pid)
{
    pid_ = pid;
    if (ChildWaitService::childWaitService)
        ChildWaitService::childWaitService->Attach(this);
}

void ChildWait::Detach()
{
    if (ChildWaitService::childWaitService)
        ChildWaitService::childWaitService->Detach(this);
}

void ChildWait::Activate()
{
    if (ChildWaitService::childWaitService)
        ChildWaitService::childWaitService->Activate();
}

void ChildWait::Initialize()
{
    if (!ChildWaitService::childWaitService)
        ChildWaitService::childWaitService = new ChildWaitService;
}

void ChildWait::Cleanup()
{
    // The pointer goes first: a SIGCHLD arriving meanwhile must not reach a dying service.
    ChildWaitService* service = ChildWaitService::childWaitService;
    ChildWaitService::childWaitService = nullptr;
    delete service;
}

// ---------------------------------------------------------------- ChildWaitService

ChildWaitService::~ChildWaitService()
{
    event.Release();
    writeEnd.close();
}

void ChildWaitService::Activate()
{
    if (event.IsActive())
        return;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM, 0, ends) != 0) {
        std::cerr << "ChildWaitService: initialize fails" << std::endl;
        return;
    }
    writeEnd = Fd(ends[0]);
    // The signal handler must never wait for room in the socket.
    writeEnd.NonBlock();
    Fd readEnd(ends[1]);
    event.Bind("ChildWaitService::OnChildEvent", &ChildWaitService::OnChildEvent, this);
    readEnd.NonBlock();
    event.Schedule(std::move(readEnd), POLLIN);
    IPC::Signal::handle(SIGCHLD, &ChildWaitService::SigChldHandlerWrapper, SA_RESTART);
}

bool ChildWaitService::isListed(ChildWait* waiter) const
{
    return std::find(waiters.begin(), waiters.end(), waiter) != waiters.end();
}

void ChildWaitService::Attach(ChildWait* waiter)
{
    if (isListed(waiter))
        waiters.remove(waiter);
    waiters.insert_to_tail(waiter);
}

void ChildWaitService::Detach(ChildWait* waiter)
{
    if (isListed(waiter))
        waiters.remove(waiter);
}

void ChildWaitService::SigChldHandlerWrapper(int, siginfo_t*, void*)
{
    if (childWaitService)
        childWaitService->SigChldHandler();
}

void ChildWaitService::SigChldHandler()
{
    int const savedErrno = errno;
    reap();
    errno = savedErrno;
}

bool ChildWaitService::send(Record const& r)
{
    iovec parts[2];
    parts[0].iov_base = const_cast<int*>(&r.pid);
    parts[0].iov_len = sizeof r.pid;
    parts[1].iov_base = const_cast<int*>(&r.status);
    parts[1].iov_len = sizeof r.status;
    return ::writev(writeEnd.lowlevel_fd(), parts, 2) == static_cast<ssize_t>(sizeof r.pid + sizeof r.status);
}

// Runs with SIGCHLD blocked: as the signal handler, or from the loop with the signal masked.
// Uses only waitpid() and writes to the socket.
void ChildWaitService::reap()
{
    if (holding) {
        if (!send(held))
            return;
        holding = 0;
    }
    for (;;) {
        Record r = {0, 0};
        r.pid = ::waitpid(-1, &r.status, WNOHANG);
        if (r.pid <= 0)
            return;
        if (!writeEnd.is_valid() || send(r))
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
            held = r;
            holding = 1;
            return;
        }
        // Any other failure will not mend by waiting: the exit goes unreported.
    }
}

void ChildWaitService::OnChildEvent(int fd, short revents)
{
    if (!(revents & POLLIN))
        return;
    for (;;) {
        Record r = {0, 0};
        iovec parts[2];
        parts[0].iov_base = &r.pid;
        parts[0].iov_len = sizeof r.pid;
        parts[1].iov_base = &r.status;
        parts[1].iov_len = sizeof r.status;
        if (::readv(fd, parts, 2) != static_cast<ssize_t>(sizeof r.pid + sizeof r.status))
            break;
        dispatch(r);
    }
    // The socket has room again: put the held record in and reap the children left waiting.
    if (holding) {
        sigset_t chld, old;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        ::sigprocmask(SIG_BLOCK, &chld, &old);
        reap();
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
    }
}

void ChildWaitService::dispatch(Record const& r)
{
    std::clog << "terminate child process, pid=" << r.pid << " status=" << r.status << std::endl;
    for (auto it = waiters.begin(); it != waiters.end(); ++it) {
        ChildWait* waiter = *it;
        if (waiter->pid_ != r.pid)
            continue;
        waiters.remove(waiter);
        // The handler may re-attach, destroy its waiter or touch other waiters: nothing of
        // the list or the waiter is used after the call.
        waiter->handler->Invoke(*waiter, r.status);
        return;
    }
}
