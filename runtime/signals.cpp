/*
 * handle(), ignore() and system() fill a zeroed sigaction with a handler, a blocking mask and
 * flags, with SA_SIGINFO matched to the handler's form. The restart calls change only SA_RESTART
 * in the current disposition.
 */
#include "runtime/signals.h"

#include <cstring>

namespace IPC {
namespace Signal {

namespace {

int install(int sig, struct sigaction& action, Set const& mask, int flags)
{
    mask.copy_to(action.sa_mask);
    action.sa_flags = flags;
    return ::sigaction(sig, &action, nullptr);
}

int installPlain(int sig, Handler fn, Set const& mask, int flags)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = fn;
    // SA_SIGINFO is cleared so that the system calls fn with the one argument its type takes.
    return install(sig, action, mask, flags & ~SA_SIGINFO);
}

}  // namespace

Set::Set()
{
    sigemptyset(&set_);
}

Set::Set(int a, int b) : Set()
{
    add(a);
    add(b);
}

Set::Set(int a, int b, int c) : Set()
{
    add(a);
    add(b);
    add(c);
}

int Set::add(int sig)
{
    return sigaddset(&set_, sig);
}

bool Set::is_signal(int sig)
{
    sigset_t empty;
    sigemptyset(&empty);
    // sigismember() answers -1 only for an invalid number, so an empty set tests validity while
    // membership plays no part.
    return sigismember(&empty, sig) != -1;
}

int handle(int sig, Handler fn, Set const& mask, int flags)
{
    return installPlain(sig, fn, mask, flags);
}

int handle(int sig, Handler fn, int flags)
{
    return installPlain(sig, fn, Set(), flags);
}

int handle(int sig, InfoHandler fn, Set const& mask, int flags)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = fn;
    // With SA_SIGINFO set, the system calls sa_sigaction, the three-argument form.
    return install(sig, action, mask, flags | SA_SIGINFO);
}

int handle(int sig, InfoHandler fn, int flags)
{
    return handle(sig, fn, Set(), flags);
}

int ignore(int sig)
{
    return installPlain(sig, SIG_IGN, Set(), 0);
}

int system(int sig)
{
    return installPlain(sig, SIG_DFL, Set(), 0);
}

// What siginterrupt() does, which the C library now marks deprecated: the current
// disposition with SA_RESTART set or cleared.
static int restartAfter(int sig, bool restart)
{
    struct sigaction action;
    // The current disposition is read first, so the handler, mask and other flags stay as they
    // were.
    if (::sigaction(sig, nullptr, &action) != 0)
        return -1;
    if (restart)
        action.sa_flags |= SA_RESTART;
    else
        action.sa_flags &= ~SA_RESTART;
    return ::sigaction(sig, &action, nullptr);
}

int disable_int(int sig)
{
    return restartAfter(sig, true);
}

int enable_int(int sig)
{
    return restartAfter(sig, false);
}

}  // namespace Signal
}  // namespace IPC
