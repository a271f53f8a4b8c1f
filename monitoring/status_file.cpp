#include "monitoring/status_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace Monitoring {

char const* StepName(WriteFailure step)
{
    switch (step) {
    case WriteFailure::none:
        return "none";
    case WriteFailure::create:
        return "create";
    case WriteFailure::chmod:
        return "chmod";
    case WriteFailure::write:
        return "write";
    case WriteFailure::close:
        return "close";
    case WriteFailure::rename:
        return "rename";
    }
    return "?";
}

bool ReplaceFile(std::string const& path, std::string const& text, WriteFailure& failure)
{
    failure = WriteFailure::none;
    std::size_t const slash = path.rfind('/');
    std::string const dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string const name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // A dot file of our own beside the target: a reader listing the directory skips it. The
    // name is cut so that the dot and the six-letter suffix always fit one directory entry.
    std::string const suffix = ".XXXXXX";
    std::string temp = dir + "." + name.substr(0, nameMax - 1 - suffix.size()) + suffix;
    std::vector<char> templ(temp.begin(), temp.end());
    templ.push_back('\0');
    // mkstemp makes a new file (O_EXCL): never one that was there, never through a link.
    int const fd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0) {
        failure = WriteFailure::create;
        return false;
    }
    temp = templ.data();
    int error = 0;
    if (::fchmod(fd, fileMode) != 0) {
        failure = WriteFailure::chmod;
        error = errno;
    }
    for (std::size_t done = 0; failure == WriteFailure::none && done < text.size();) {
        ssize_t const n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failure = WriteFailure::write;
            // A write that takes nothing without an error says the device is full.
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && failure == WriteFailure::none) {
        failure = WriteFailure::close;
        error = errno;
    }
    if (failure == WriteFailure::none && ::rename(temp.c_str(), path.c_str()) != 0) {
        failure = WriteFailure::rename;
        error = errno;
    }
    if (failure != WriteFailure::none) {
        ::unlink(temp.c_str());
        errno = error;
        return false;
    }
    return true;
}

bool MakeDirectory(std::string const& path)
{
    return ::mkdir(path.c_str(), directoryMode) == 0;
}

bool DirectoryExists(std::string const& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void RemoveEntries(std::string const& directory, std::function<bool(std::string const&)> const& take,
                   std::function<void(std::string const&)> const& before)
{
    DIR* dir = ::opendir(directory.c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string const name = entry->d_name;
        if (name != "." && name != ".." && take(name))
            names.push_back(name);
    }
    ::closedir(dir);
    for (std::string const& name : names) {
        if (before)
            before(name);
        // A file or a link is unlinked; a directory goes only while empty.
        std::remove((directory + name).c_str());
    }
}

bool SafeName(std::string const& name)
{
    if (name.empty() || name.size() > nameMax || name == "." || name == "..")
        return false;
    for (char c : name) {
        bool const ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace Monitoring
