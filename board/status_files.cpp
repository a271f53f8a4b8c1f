// Listing a status directory: on the board the directory itself, read through its own
// descriptor; in the simulated build the simulated board's status files.

#include "board/device.h"

#if GW_BOARD_SIM
#include "board/sim/core.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Board {

#if GW_BOARD_SIM

bool listStatusFiles(char const* directory, std::vector<std::string>& names)
{
    return Sim::Core::instance().listStatusFiles(directory, names);
}

#else

bool listStatusFiles(char const* directory, std::vector<std::string>& names)
{
    int const fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    while (dirent* entry = ::readdir(dir)) {
        struct stat st;
        // By name within the directory, the link itself where the entry is one.
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
            continue;
        names.push_back(entry->d_name);
    }
    ::closedir(dir);
    return true;
}

#endif

} // namespace Board
