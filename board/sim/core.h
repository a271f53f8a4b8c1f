#ifndef BOARD_SIM_CORE_H
#define BOARD_SIM_CORE_H
// Internal to the simulated board: the core every driver model shares. It stands behind the
// seam's calls in the simulated build: it hands out real descriptors (one end of a socket pair
// per open), finds the open behind any descriptor by the socket's inode (so that a duplicate
// reaches the same device), learns of the last close from POLLHUP on the model's end,
// dispatches by device and then by request, traces every call and applies the armed faults.
// Descriptors that are no board device's, and paths that name none, go to the system as they
// would on the board.

#include "board/device.h"
#include "board/sim/faults.h"
#include "board/sim/model.h"
#include "board/sim/trace.h"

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
    static Core& instance();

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
    int interfaceRequest(int socket, unsigned long request, ifreq* settings);
    int openStatus(char const* path);
    bool statusExists(char const* path);
    bool listStatusFiles(char const* directory, std::vector<std::string>& names);

    // ---- driving the board
    Device* device(std::string const& path);
    std::vector<Device*> devices();
    // The open behind a descriptor, or null for anything else.
    Channel* find(int fd);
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

    void build();
    // The files a board just switched on publishes: its four E1 framers' status, the
    // temperature, the voice driver's version and the platform's version files.
    void defaultStatusFiles();
    void add(char const* path, std::unique_ptr<Model> model);
    Channel* findKey(Key const& key);
    static bool hungUp(Channel& ch);
    void note(std::string const& subject, std::string const& what) { trace_.add(subject, what); }

    std::vector<std::unique_ptr<Model>> models;
    std::vector<std::unique_ptr<Device>> devices_;
    std::map<Key, std::unique_ptr<Channel>> channels;
    std::unique_ptr<Interfaces> interfaces;
    std::map<std::string, std::string> statusFiles;
    unsigned nextId = 1;
    Trace trace_;
    Faults faults_;
};

} // namespace Sim
} // namespace Board

#endif
