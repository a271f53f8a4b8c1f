#ifndef BOARD_SIM_CORE_H
#define BOARD_SIM_CORE_H
// Internal to the simulated board: the core every driver model shares. It stands behind the
// seam's calls in the simulated build: it hands out real descriptors (one end of a socket pair
// per open), knows the open behind each descriptor it has seen made, learns of the last close
// from POLLHUP on the model's end, dispatches by device and then by request, traces every call
// and applies the armed faults. Descriptors that are no board device's, and paths that name
// none, go to the system as they would on the board.
//
// A call on a descriptor costs no system call of its own: a table by descriptor number holds
// the open behind every descriptor the seam opened and every duplicate an Fd made of one, and
// forgets a number at every close through the seam or an Fd, at every new descriptor the seam
// sees made under it, and when the open ends. Only a descriptor the table does not hold (a
// duplicate made with the plain system call) is looked up by its socket's inode, which also
// makes it reach the same device. A board descriptor must therefore not be closed with the
// plain system call while a duplicate keeps its open alive and the number may come back as
// another board descriptor's copy made the same way.

#include "board/device.h"
#include "board/sim/faults.h"
#include "board/sim/model.h"
#include "board/sim/trace.h"

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct ifreq;

namespace Board {
namespace Sim {

class Core {
public:
    // The process's board, built on first use.
    static Core& instance() { return made ? *made : make(); }

    // A board just switched on: every device of the board with its model, nothing open.
    Core();
    Core(Core const&) = delete;
    Core& operator=(Core const&) = delete;
    ~Core();

    // ---- the seam's calls
    int open(char const* path, int flags);
    int close(int fd);
    int request(int fd, RequestWord word, RequestArg const& arg);
    ssize_t read(int fd, void* buffer, std::size_t length);
    ssize_t write(int fd, void const* data, std::size_t length);
    // The loop's poll: poll() itself, but with the hang-up faults applied.
    int poll(pollfd* fds, nfds_t n, int timeout);
    int interfaceRequest(int socket, unsigned long request, ifreq* settings);
    int openStatus(char const* path);
    bool statusExists(char const* path);
    bool listStatusFiles(char const* directory, std::vector<std::string>& names);

    // ---- driving the board
    Device* device(std::string const& path);
    std::vector<Device*> devices();
    // The open behind a descriptor, or null for anything else.
    Channel* find(int fd)
    {
        if (fd >= 0 && static_cast<std::size_t>(fd) < byFd.size() && byFd[static_cast<std::size_t>(fd)])
            return byFd[static_cast<std::size_t>(fd)];
        return lookUp(fd);
    }
    // What an Fd tells of the descriptors it duplicates and closes (the process's board only).
    void duplicated(int original, int copy);
    void closed(int fd);
    // Ends the opens whose every descriptor the server has closed. The loop does it by
    // itself; without the loop (tests, shut-down) this catches up.
    void reap();
    // Posts one record to every open of the device; how many took it, or -1 for no such device.
    int inject(std::string const& path, std::string const& record);
    // The text of a status file; files not set do not exist. A file's directories exist while
    // a file is in them: a path ending in "/" makes a directory alone.
    void setStatusFile(std::string const& path, std::string const& text);
    void removeStatusFile(std::string const& path);
    // Every status file by path; the text of one (false when it does not exist).
    std::map<std::string, std::string> const& allStatusFiles() const { return statusFiles; }
    bool statusText(std::string const& path, std::string& text) const;
    // Where the board's status files live: under /proc/, /var/ and /usr/local/etc/.
    static bool statusPath(std::string const& path);
    // The network interfaces' model, and its replacement.
    Interfaces& interfaceModel() { return *interfaces; }
    void setInterfaces(std::unique_ptr<Interfaces> model);
    // The model of a device, to be replaced by a later one (tests).
    void setModel(std::string const& path, std::unique_ptr<Model> model);

    Trace& trace() { return trace_; }
    Faults& faults() { return faults_; }

    // Back to a board just switched on: every open ended, models fresh, trace, faults and
    // status files empty. Trace listeners stay.
    void reset();

    // Called by a Channel whose model end reported POLLHUP.
    void ended(Channel& ch);

private:
    using Key = std::pair<dev_t, ino_t>;

    static Core& make();
    static Core* made;

    void build();
    // The files a board just switched on publishes: its four E1 framers' status, the
    // temperature, the voice driver's version and the platform's version files.
    void defaultStatusFiles();
    void add(char const* path, std::unique_ptr<Model> model);
    Channel* findKey(Key const& key);
    // The open behind a descriptor the table does not hold, by its socket's inode.
    Channel* lookUp(int fd);
    // Records the open behind a descriptor, or forgets the number (null).
    void know(int fd, Channel* ch);
    static bool hungUp(Channel& ch);
    void note(std::string const& subject, std::string const& what) { trace_.add(subject, what); }
    void noteRequest(Channel& ch, RequestWord word, RequestArg const& arg, long result, char const* from);

    std::vector<std::unique_ptr<Model>> models;
    std::vector<std::unique_ptr<Device>> devices_;
    std::map<Key, std::unique_ptr<Channel>> channels;
    // The open behind each descriptor number the seam knows; null for any other number.
    std::vector<Channel*> byFd;
    std::unique_ptr<Interfaces> interfaces;
    std::map<std::string, std::string> statusFiles;
    unsigned nextId = 1;
    Trace trace_;
    Faults faults_;
};

} // namespace Sim
} // namespace Board

#endif
