#include "runtime/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Linux {

namespace {

// Opens the pid file for writing, never through a symbolic link and never blocking on a
// FIFO or device planted under its name; the file must be a regular file with no other
// name, so a hard link cannot make us truncate someone else's file. -1 otherwise.
int openPidFile(char const* path)
{
    int const fd = ::open(path, O_WRONLY | O_CREAT | O_SYNC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    int const flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

}  // namespace

Run::Run(char const* name, std::string const& directory) : path_(directory + name + ".pid")
{
    fd = openPidFile(path_.c_str());
    if (fd < 0)
        return;
    char text[24];
    int const length = std::snprintf(text, sizeof text, "%d", static_cast<int>(::getpid()));
    ssize_t const written = ::write(fd, text, static_cast<size_t>(length));
    (void)written;  // a short pid file is no reason to stop
    ::fsync(fd);
}

Run::~Run()
{
    if (fd < 0)
        return;
    ::close(fd);
    ::unlink(path_.c_str());
}

}  // namespace Linux

namespace {

// True when /proc/<pid>/stat names the process `name`.
bool hasName(int pid, char const* name)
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
    return open && std::strcmp(open + 1, name) == 0;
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
