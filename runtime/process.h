#ifndef RUNTIME_PROCESS_H
#define RUNTIME_PROCESS_H
// The process's pid file for the life of the process, process lookup by command name through
// /proc, and the fork of a child that runs another program. A missing pid file never stops
// start-up.

#include <sys/types.h>

#include <string>

namespace Linux {

// Writes the process id to <directory><name>.pid and removes the file again on destruction.
// The file is never reached through a symbolic link and must be a plain file of its own.
// Its descriptor is a plain one (no FD_CLOEXEC), held open while the object lives.
// A file that holds the pid of another running process of this same program (an instance
// started a second time by mistake) is left alone, with a line on the error stream; a file of
// an ended process, of another program or with anything else in it is taken over. At the end
// the file is removed only while it still holds this process's pid.
// A file that cannot be written is no reason to stop: a line on the error stream says why.
class Run {
public:
    static constexpr char const* defaultDirectory = "/var/run/";

    // The directory is a prefix ending in '/'; tests put the file elsewhere.
    explicit Run(char const* name, std::string const& directory = defaultDirectory);
    Run(Run const&) = delete;
    Run& operator=(Run const&) = delete;
    ~Run();

    // -1 when the file is not this process's.
    int descriptor() const { return fd; }
    std::string const& path() const { return path_; }

private:
    int fd = -1;
    std::string path_;
};

// For a message: why a file this process writes at `path` was not written. What stands in its
// place when that is no plain file of its own (a symbolic link, a directory, a FIFO, another
// special file, a file with another name), else the system's text for `error`.
std::string whyNotWritten(std::string const& path, int error);

// fork() for a child that goes on to exec another program. In the child every signal this
// process catches (and each of SIGTERM, SIGINT, SIGHUP, SIGUSR2, SIGPIPE and SIGCHLD) is back at
// its default action and unblocked before this returns, and no handler of this process can run
// there in between: a signal sent to the child at any moment, even before its exec, acts as it
// would on that program. In the parent the signal mask is as it was. Returns as fork() does.
pid_t forkChild();

}  // namespace Linux

// The id of a process whose command name (as /proc/<pid>/stat keeps it) equals name, or -1.
// A positive hint is tried first; otherwise the first match in /proc order wins.
int find_proc_by_name(char const* name, int pid_hint);

#endif
