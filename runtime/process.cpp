#include "runtime/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace Linux {

namespace {

// Opens the pid file for reading what it holds and for writing, never through a symbolic link
// and never blocking on a FIFO or device planted under its name; the file must be a regular
// file with no other name, so a hard link cannot make us truncate someone else's file.
// -1 otherwise, with errno (0 when something else than a plain file of its own is there).
int openPidFile(char const* path)
{
    int const fd = ::open(path, O_RDWR | O_CREAT | O_SYNC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0)
        return -1;
    struct stat st;
    bool const statFailed = ::fstat(fd, &st) != 0;
    if (statFailed || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        int const error = statFailed ? errno : 0;
        ::close(fd);
        errno = error;
        return -1;
    }
    int const flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// The pid a pid file holds: decimal digits, perhaps with blanks or a line end around them.
// 0 for anything else, an empty file included.
int readPid(int fd)
{
    char text[32];
    ssize_t const n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof text - 1))
        return 0;
    text[n] = '\0';
    char const* p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    long value = 0;
    char const* digits = p;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p++ - '0');
        if (value > INT_MAX)
            return 0;
    }
    if (p == digits)
        return 0;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    return *p == '\0' ? static_cast<int>(value) : 0;
}

// Reads the command name and run state of a process as /proc/<pid>/stat keeps them (at most
// 255 bytes of it, which is always enough for both). False when there is no such process.
bool readStat(int pid, std::string& name, char& state)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    int const fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[256];
    ssize_t const n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    text[n] = '\0';
    // The command name may itself hold parentheses: it runs from the first "(" to the last ")".
    char* close = std::strrchr(text, ')');
    if (!close)
        return false;
    *close = '\0';
    char const* open = std::strchr(text, '(');
    if (!open)
        return false;
    name = open + 1;
    state = close[1] == ' ' ? close[2] : '\0';
    return true;
}

// True when pid is another process than this one that still runs this same program (a
// process that has ended but is not reaped yet runs nothing). Our own command name is the
// program's; `fallback` stands for it when /proc cannot tell.
bool isRunningInstance(int pid, char const* fallback)
{
    if (pid <= 0 || pid == ::getpid())
        return false;
    std::string theirs;
    char state = '\0';
    if (!readStat(pid, theirs, state) || state == 'Z' || state == 'X' || state == 'x')
        return false;
    std::string ours;
    char ourState;
    if (!readStat(::getpid(), ours, ourState))
        ours = fallback;
    return theirs == ours;
}

// True when the file at path is a plain file that holds this process's pid.
bool holdsOwnPid(char const* path)
{
    int const fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool const own = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && readPid(fd) == ::getpid();
    ::close(fd);
    return own;
}

}  // namespace

std::string whyNotWritten(std::string const& path, int error)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            return "a symbolic link is in its place";
        if (S_ISDIR(st.st_mode))
            return "a directory is in its place";
        if (S_ISFIFO(st.st_mode))
            return "a FIFO is in its place";
        if (!S_ISREG(st.st_mode))
            return "a special file is in its place";
        if (st.st_nlink > 1)
            return "a file with another name (a hard link) is in its place";
    }
    return error != 0 ? std::strerror(error) : "something else than a plain file is in its place";
}

Run::Run(char const* name, std::string const& directory) : path_(directory + name + ".pid")
{
    int const file = openPidFile(path_.c_str());
    if (file < 0) {
        // No reason to stop, but the pid file is what scripts look for: they are told why.
        std::cerr << "pid file " << path_ << " not written: " << whyNotWritten(path_, errno) << std::endl;
        return;
    }
    // A second instance started by mistake must not take the file from the first: the first
    // would be left without one when the second stops and removes it. Nor is it taken when the
    // first stops: the second runs without one.
    int const holder = readPid(file);
    if (isRunningInstance(holder, name)) {
        ::close(file);
        std::cerr << "pid file " << path_ << " belongs to running process " << holder
                  << ": left alone, and this process writes none" << std::endl;
        return;
    }
    if (::ftruncate(file, 0) != 0) {
        int const error = errno;
        ::close(file);
        std::cerr << "pid file " << path_ << " not written: " << std::strerror(error) << std::endl;
        return;
    }
    fd = file;
    char text[24];
    int const length = std::snprintf(text, sizeof text, "%d", static_cast<int>(::getpid()));
    ssize_t const written = ::write(fd, text, static_cast<size_t>(length));
    // A short pid file is no reason to stop.
    if (written != length)
        std::cerr << "pid file " << path_ << " not written: "
                  << (written < 0 ? std::strerror(errno) : "short write") << std::endl;
    ::fsync(fd);
}

Run::~Run()
{
    if (fd < 0)
        return;
    ::close(fd);
    // Only while it is still ours: another process may have taken the name since (and a
    // process forked from this one that ends never removes its parent's file).
    if (holdsOwnPid(path_.c_str()))
        ::unlink(path_.c_str());
}


namespace {

// What the server catches in any case, whatever a test or an earlier step left installed.
constexpr int serverSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR2, SIGPIPE, SIGCHLD};

// In the child, between fork and exec: only async-signal-safe calls.
void resetSignals(sigset_t mask)
{
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP)
            continue;
        struct sigaction current;
        if (::sigaction(sig, nullptr, &current) != 0)
            continue; // a number the C library keeps for itself
        bool const caught = (current.sa_flags & SA_SIGINFO) ? current.sa_sigaction != nullptr
                                                            : current.sa_handler != SIG_DFL &&
                                                                  current.sa_handler != SIG_IGN;
        if (!caught)
            continue;
        ::sigaction(sig, &fallback, nullptr);
        sigdelset(&mask, sig);
    }
    for (int sig : serverSignals) {
        ::sigaction(sig, &fallback, nullptr);
        sigdelset(&mask, sig);
    }
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
}

} // namespace

pid_t forkChild()
{
    // Every signal waits across the fork: in the child none may reach a handler of ours before
    // the dispositions are back at their defaults; there it then acts as on the program.
    sigset_t all, old;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, &old);
    pid_t const pid = ::fork();
    if (pid == 0) {
        resetSignals(old);
        return 0;
    }
    int const error = errno;
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return pid;
}

}  // namespace Linux

namespace {

// True when /proc/<pid>/stat names the process `name`.
bool hasName(int pid, char const* name)
{
    std::string command;
    char state;
    return Linux::readStat(pid, command, state) && command == name;
}

}  // namespace

int find_proc_by_name(char const* name, int pid_hint)
{
    if (pid_hint > 0 && hasName(pid_hint, name))
        return pid_hint;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return -1;
    int result = -1;
    while (result == -1) {
        dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        int const pid = std::atoi(entry->d_name);
        if (pid > 0 && hasName(pid, name))
            result = pid;
    }
    ::closedir(dir);
    return result;
}
