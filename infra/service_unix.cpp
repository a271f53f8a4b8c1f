#include "infra/service_unix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>

namespace Control {

bool ServiceUnix::UsablePath(std::string const& path, char const* what)
{
    if (path.empty()) {
        std::cerr << what << " '': no path given" << std::endl;
        return false;
    }
    if (path.size() > maxPath) {
        std::cerr << what << " '" << path << "': path of " << path.size() << " characters, at most " << maxPath
                  << " fit a socket address" << std::endl;
        return false;
    }
    return true;
}

sockaddr_un ServiceUnix::Address(std::string const& path)
{
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), maxPath));
    return address;
}

void ServiceUnix::RemoveStaleSocket(std::string const& path)
{
    // Whatever else sits at the path is somebody's data: the bind fails on it and says so.
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
        ::unlink(path.c_str());
}

std::string ServiceUnix::PeerName(sockaddr_un const& address, socklen_t size)
{
    size_t const head = offsetof(sockaddr_un, sun_path);
    if (size <= head)
        return std::string();
    size_t const field = std::min(static_cast<size_t>(size) - head, sizeof address.sun_path);
    // An abstract name starts with a zero byte and so reads as empty, like no name at all.
    return std::string(address.sun_path, ::strnlen(address.sun_path, field));
}

} // namespace Control
