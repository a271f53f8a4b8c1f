#ifndef RUNTIME_SIGNALS_H
#define RUNTIME_SIGNALS_H
// Thin sigaction layer. Every operation returns the system call's result (0 or -1, errno
// set). Handlers installed here run asynchronously: they may only set flags or write to a
// descriptor, the work is done in the loop.

#include <signal.h>

namespace IPC {
namespace Signal {

// One system signal set, copied whole.
class Set {
public:
    Set();
    Set(int a, int b);
    Set(int a, int b, int c);

    int add(int sig);
    void copy_to(sigset_t& out) const { out = set_; }
    // True for a valid signal number.
    static bool is_signal(int sig);

private:
    sigset_t set_;
};

using Handler = void (*)(int);
using InfoHandler = void (*)(int, siginfo_t*, void*);

// One-argument handlers: SA_SIGINFO is removed from flags.
int handle(int sig, Handler fn, Set const& mask, int flags);
int handle(int sig, Handler fn, int flags);
// Three-argument handlers (signal information and context): SA_SIGINFO is added.
int handle(int sig, InfoHandler fn, Set const& mask, int flags);
int handle(int sig, InfoHandler fn, int flags);

int ignore(int sig);       // SIG_IGN
int system(int sig);       // the system's default action
int disable_int(int sig);  // calls interrupted by sig are restarted
int enable_int(int sig);   // calls interrupted by sig fail with EINTR

}  // namespace Signal
}  // namespace IPC

#endif
