/*
 * Stands behind the seam's calls for the simulated board: each open of a board device path becomes
 * a SOCK_SEQPACKET socket pair, whose one end is returned as the descriptor and whose other end a
 * Channel keeps, and the device's Model answers that open's requests, reads and writes. Calls find
 * their Channel through the byFd table, which know() keeps and the Fd hooks installed by make()
 * update, and fall back to the socket's inode. An open ends in ended(), which is reached from the
 * Channel's hang-up watch, reap(), close(), lookUp(), open() and setModel(); it tells the model
 * and then drops every reference. Each call is traced and meets the armed faults before the model
 * sees it, and status files are served from an in-memory map through memfd descriptors.
 */
#include "board/sim/core.h"

#include "board/device_names.h"
#include "board/hal.h"
#include "board/dsp_data.h"
#include "board/sim/dsp.h"
#include "board/sim/dsp_data.h"
#include "board/sim/dtmf.h"
#include "board/sim/e1_cas.h"
#include "board/sim/hal.h"
#include "board/sim/maintenance.h"
#include "board/sim/mcc.h"
#include "board/sim/mctl.h"
#include "board/sim/mixer.h"
#include "board/sim/rtp.h"
#include "board/sim/rtp_ext.h"
#include "board/sim/text.h"
#include "board/sim/voice.h"
#include "board/sim/watchdog.h"
#include "runtime/fd.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Board {
namespace Sim {

namespace {

// Interface requests with names of this family are the board's.
char const interfacePrefix[] = "hdlc";

// Only the name's prefix is compared, so "hdlc0" and "hdlc12" are both the board's; a null request
// is not the board's and goes to the system as is.
bool boardInterface(ifreq const* settings)
{
    return settings && std::strncmp(settings->ifr_name, interfacePrefix, sizeof interfacePrefix - 1) == 0;
}

// ifr_name carries no terminating zero when a name fills all IFNAMSIZ bytes, so its length is
// capped there.
std::string interfaceName(ifreq const* settings)
{
    return std::string(settings->ifr_name, ::strnlen(settings->ifr_name, IFNAMSIZ));
}

// A result of a model (a count, or minus an errno) as a system call gives it.
long systemResult(long result)
{
    // For example, a model's -EAGAIN becomes -1 with errno EAGAIN, and a count of 5 stays 5.
    if (result < 0) {
        errno = static_cast<int>(-result);
        return -1;
    }
    return result;
}

} // namespace

// ---------------------------------------------------------------- channels

Channel::Channel(Core& core, Device& device, unsigned id, int flags, Fd modelEnd, dev_t dev, ino_t ino)
    : core(core), dev_(device), number(id), openFlags(flags), sockDev(dev), sockIno(ino)
{
    // The label names the device's path and the open's number, for example "/dev/e1-cas#3".
    watch.Bind("board: " + label(), &Channel::onHangup, this);
    // No poll bits asked for: POLLHUP and POLLERR come all the same.
    watch.Schedule(std::move(modelEnd), 0);
}

Channel::~Channel() = default;

bool Channel::readable() const
{
    return (openFlags & O_ACCMODE) != O_WRONLY;
}

bool Channel::writable() const
{
    return (openFlags & O_ACCMODE) != O_RDONLY;
}

std::string Channel::label() const
{
    return dev_.path + "#" + std::to_string(number);
}

bool Channel::post(void const* record, std::size_t length)
{
    // Non-blocking and without SIGPIPE: a full socket buffer or a peer that has gone makes the
    // record dropped instead of stalling or killing the process. SEQPACKET keeps the record whole,
    // so the server reads it in one read.
    ssize_t const n = ::send(watch.lowlevel_fd(), record, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    bool const taken = n == static_cast<ssize_t>(length);
    core.trace().add(label(), "post " + bytesText(record, length) + (taken ? "" : " dropped"));
    return taken;
}

void Channel::onHangup(int, short revents)
{
    // Any other bits leave the open alone.
    if (revents & (POLLHUP | POLLERR))
        core.ended(*this); // deletes this; nothing may follow
}

// ---------------------------------------------------------------- the board

namespace {

// The board whose descriptor table the process's Fds keep up to date.
Core* watched = nullptr;

// These hooks reach only the board that make() registered, and they do nothing once its destructor
// has cleared `watched`.
void fdDuplicated(int original, int copy)
{
    if (watched)
        watched->duplicated(original, copy);
}

void fdClosed(int fd)
{
    if (watched)
        watched->closed(fd);
}

} // namespace

Core* Core::made = nullptr;

Core& Core::make()
{
    // Built once on first use; a Core constructed directly, as tests may do, gets no Fd hooks, so
    // its table learns nothing of duplicates and closes made by Fds.
    static Core board;
    made = &board;
    if (!watched) {
        watched = &board;
        FdWatch watch;
        watch.duplicated = &fdDuplicated;
        watch.closed = &fdClosed;
        setFdWatch(watch);
    }
    return board;
}

Core::Core()
{
    build();
}

Core::~Core()
{
    // Descriptors closed from here on (the models' ends among them) concern no table.
    if (watched == this) {
        setFdWatch(FdWatch());
        watched = nullptr;
    }
}

// The Device holds the model by raw pointer while `models` owns it, so setModel() and reset() must
// change both together. device() returns the first match, so a second add of the same path is
// never found.
void Core::add(char const* path, std::unique_ptr<Model> model)
{
    auto d = std::make_unique<Device>();
    d->path = path;
    d->model = model.get();
    models.push_back(std::move(model));
    devices_.push_back(std::move(d));
}

void Core::build()
{
    // The order of these adds is the order devices() lists them in.
    add("/dev/misc/gw-wd", std::make_unique<Watchdog>());
    add(::Board::Hal::path, std::make_unique<Hal>());
    add(GetDTMFDevName(), std::make_unique<Dtmf>());
    add(GetDSPDevName(), std::make_unique<DspModel>());
    add(GetMaintenance(), std::make_unique<Maintenance>());
    add("/dev/e1-cas", std::make_unique<E1Cas>());
    add(GetRtpDevName(), std::make_unique<RtpModel>());
    add(GetVoiceDevName(), std::make_unique<VoiceModel>());
    // Devices whose models come with the services that use them.
    add("/dev/mcc/ctl", std::make_unique<MccModel>());
    add(GetMixerDevName(), std::make_unique<MixerModel>());
    add(GetModemDevName(), std::make_unique<MctlModel>());
    add(::Board::DspData::path, std::make_unique<DspDataModel>());
    add("/dev/rtp_ext", std::make_unique<RtpExtModel>());
    interfaces = std::make_unique<HdlcInterfaces>();
    defaultStatusFiles();
}

void Core::defaultStatusFiles()
{
    // Four framers, with keys such as "/proc/driver/hdlc/peb22554/2".
    for (char framer = '0'; framer <= '3'; ++framer)
        statusFiles[std::string("/proc/driver/hdlc/peb22554/") + framer] =
            std::string("PEB 22554 framer ") + framer +
            "\n"
            "Current state           : No Carrier\n"
            "Loss of Signal          : yes\n"
            "Loss of Frame Alignment : yes\n"
            "Receive Slip Negative   : 0\n"
            "Receive Slip Positive   : 0\n";
    statusFiles["/proc/temperature"] = "41 C\n";
    statusFiles["/proc/voice/version"] = "voice 2.4.1 build-512 2023-11-14\n";
    statusFiles["/var/version"] = "2.4.1-sim\n";
    statusFiles["/var/u-boot-version"] = "U-Boot 2010.06\n";
    statusFiles["/var/fpga-version"] = "1.7\n";
    statusFiles["/var/board-version"] = "C\n";
}

void Core::reset()
{
    // The table is emptied first: the Fds closed while the channels are destroyed then reach
    // closed() for numbers beyond its end, which know() ignores. Channels go before devices and
    // models because they refer to both, and their models are not told of these closes.
    byFd.clear();
    channels.clear();
    devices_.clear();
    models.clear();
    statusFiles.clear();
    nextId = 1;
    trace_.clear();
    faults_.clear();
    build();
}

Device* Core::device(std::string const& path)
{
    // A linear search by exact path.
    for (auto& d : devices_)
        if (d->path == path)
            return d.get();
    return nullptr;
}

std::vector<Device*> Core::devices()
{
    std::vector<Device*> all;
    for (auto& d : devices_)
        all.push_back(d.get());
    return all;
}

void Core::setModel(std::string const& path, std::unique_ptr<Model> model)
{
    Device* d = device(path);
    // An unknown path becomes a new device with this model.
    if (!d) {
        add(path.c_str(), std::move(model));
        return;
    }
    // The opens made through the old model end with it.
    while (!d->channels.empty())
        ended(*d->channels.front());
    Model* old = d->model;
    d->model = model.get();
    models.push_back(std::move(model));
    // The new model is pushed before the old one is erased by pointer, so the Device never points
    // at a freed model.
    models.erase(std::remove_if(models.begin(), models.end(), [old](auto const& m) { return m.get() == old; }),
                 models.end());
}

void Core::setInterfaces(std::unique_ptr<Interfaces> model)
{
    interfaces = std::move(model);
}

Channel* Core::findKey(Key const& key)
{
    auto it = channels.find(key);
    return it == channels.end() ? nullptr : it->second.get();
}

void Core::know(int fd, Channel* ch)
{
    // Failed opens pass -1, and nothing is recorded for them.
    if (fd < 0)
        return;
    std::size_t const at = static_cast<std::size_t>(fd);
    if (at >= byFd.size()) {
        // The table grows only to record an open; forgetting a number past its end needs nothing.
        // For example, with a size of 4, know(9, ch) grows it to 10.
        if (!ch)
            return;
        byFd.resize(at + 1, nullptr);
    }
    byFd[at] = ch;
}

void Core::duplicated(int original, int copy)
{
    // The copy's number is new: whatever the table held under it is gone.
    know(copy, original >= 0 && static_cast<std::size_t>(original) < byFd.size() ? byFd[original] : nullptr);
}

void Core::closed(int fd)
{
    know(fd, nullptr);
}

Channel* Core::lookUp(int fd)
{
    struct stat st;
    // A plain file or pipe is never a board open; duplicates of a server end share its socket's
    // device and inode, which is the Key that open() stored.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
        return nullptr;
    Channel* ch = findKey(Key(st.st_dev, st.st_ino));
    // An open whose every descriptor has gone may not have been seen to go yet, and its
    // socket's inode number may already be another socket's.
    if (ch && hungUp(*ch)) {
        ended(*ch);
        return nullptr;
    }
    return ch;
}

void Core::ended(Channel& ch)
{
    Device& d = ch.device();
    // The label is copied before the Channel is destroyed, which channels.erase does; onClose runs
    // first while the channel still exists, and nothing may touch `ch` after the erase.
    std::string const label = ch.label();
    d.model->onClose(ch);
    d.channels.erase(std::remove(d.channels.begin(), d.channels.end(), &ch), d.channels.end());
    // Every number that points at this open, duplicates included, is cleared.
    std::replace(byFd.begin(), byFd.end(), &ch, static_cast<Channel*>(nullptr));
    channels.erase(Key(ch.socketDevice(), ch.inode()));
    note(label, "last-close");
}

bool Core::hungUp(Channel& ch)
{
    // With no events asked and a zero timeout, this only reports whether every descriptor of the
    // server's end has been closed.
    pollfd p{ch.modelFd(), 0, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR));
}

void Core::reap()
{
    // The hung-up opens are gathered first, because ended() erases from `channels` and would
    // invalidate the loop's iterator.
    std::vector<Channel*> gone;
    for (auto& entry : channels)
        if (hungUp(*entry.second))
            gone.push_back(entry.second.get());
    for (Channel* ch : gone)
        ended(*ch);
}

// ---------------------------------------------------------------- device calls

int Core::open(char const* path, int flags)
{
    Device* d = path ? device(path) : nullptr;
    if (!d) {
        // Not a board path, so the system opens it; the new number is forgotten in case it reuses
        // a board descriptor's number that was closed unseen. errno is saved around know() so the
        // caller sees the open's.
        int const fd = ::open(path, flags);
        int const error = errno;
        know(fd, nullptr);
        errno = error;
        return fd;
    }
    // Ended opens are cleared first so the model sees only live ones, and a reused inode cannot
    // meet a dead channel.
    reap();
    std::string const what = "open " + openFlagsText(flags);
    if (Fault const* f = faults_.find(Fault::Open, d->path)) {
        int const error = f->error;
        faults_.use(f);
        note(d->path, what + " " + resultText(-1, error) + " (fault)");
        errno = error;
        return -1;
    }
    int pair[2];
    // SEQPACKET keeps each posted record whole; the pair starts close-on-exec, and the server's
    // end loses that below unless O_CLOEXEC was asked for.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        int const error = errno;
        note(d->path, what + " " + resultText(-1, error));
        errno = error;
        return -1;
    }
    int const serverFd = pair[0];
    // Both numbers are new: whatever the table held under them is gone.
    know(pair[0], nullptr);
    know(pair[1], nullptr);
    Fd modelEnd(pair[1]);
    struct stat st;
    ::fstat(serverFd, &st);
    // The server's end takes the open's own flags; the model's never blocks the process.
    if (!(flags & O_CLOEXEC))
        SetCloexec(serverFd, false);
    if (flags & O_NONBLOCK)
        NonBlockMode(serverFd);
    NonBlockMode(modelEnd.lowlevel_fd());

    // The number is taken from nextId but only counted on success, so a refused open uses none:
    // after ids 1 and 2 and a refusal, the next open still gets 3.
    auto ch = std::make_unique<Channel>(*this, *d, nextId, flags, std::move(modelEnd), st.st_dev, st.st_ino);
    // The model sees the device's earlier opens only.
    if (int const refused = d->model->onOpen(*ch)) {
        ch.reset();
        ::close(serverFd);
        note(d->path, what + " " + resultText(-1, refused));
        errno = refused;
        return -1;
    }
    Key const key(st.st_dev, st.st_ino);
    // A channel left under the same inode is ended properly first; otherwise the assignment below
    // would destroy it without onClose.
    if (Channel* stale = findKey(key))
        ended(*stale);
    Channel& opened = *ch;
    channels[key] = std::move(ch);
    d->channels.push_back(&opened);
    know(serverFd, &opened);
    ++nextId;
    ++d->opened;
    note(opened.label(), what + " " + resultText(serverFd, 0));
    return serverFd;
}

int Core::close(int fd)
{
    Channel* ch = find(fd);
    // The number is forgotten whether or not it was a board descriptor, since the close frees it
    // for reuse.
    know(fd, nullptr);
    if (!ch)
        return ::close(fd);
    std::string const label = ch->label();
    // errno is saved at once because the tracing, hungUp() and ended() below may change it.
    int const result = ::close(fd);
    int const error = errno;
    note(label, "close " + resultText(result, error));
    // If no duplicate keeps the open alive, it ends now, without waiting for the loop's watch to
    // see POLLHUP.
    if (hungUp(*ch))
        ended(*ch);
    errno = error;
    return result;
}

int Core::request(int fd, RequestWord word, RequestArg const& arg)
{
    Channel* ch = find(fd);
    if (!ch)
        return arg.isRecord ? ::ioctl(fd, word, arg.record) : ::ioctl(fd, word, arg.value);
    Device& d = ch->device();
    // Most requests meet no fault, and many only repeat what the device holds (the switch's
    // refresh, 128 a pass): those cost the model's work and nothing more.
    Fault const* f = faults_.armed().empty() ? nullptr : faults_.find(Fault::Request, d.path, word);
    long result;
    if (f) {
        result = -f->error;
        faults_.use(f);
        noteRequest(*ch, word, arg, result, " (fault)");
    } else {
        // repeats() is asked before onRequest, so it judges against the state before this request;
        // a failing result is traced even when quiet.
        bool const quiet = d.model->repeats(*ch, word, arg);
        result = d.model->onRequest(*ch, word, arg);
        if (!quiet || result < 0)
            noteRequest(*ch, word, arg, result, "");
    }
    return static_cast<int>(systemResult(result));
}

void Core::noteRequest(Channel& ch, RequestWord word, RequestArg const& arg, long result, char const* from)
{
    // A record argument whose pointer is null is traced as " null".
    std::string const what = "ioctl " + wordText(word) +
                             (arg.isRecord ? std::string(arg.record ? " record" : " null") : " " + std::to_string(arg.value));
    note(ch.label(), what + " " + resultText(result < 0 ? -1 : result, static_cast<int>(-result)) + from);
}

ssize_t Core::read(int fd, void* buffer, std::size_t length)
{
    Channel* ch = find(fd);
    if (!ch)
        return ::read(fd, buffer, length);
    std::string const what = "read " + std::to_string(length);
    // A write-only open fails with EBADF before any read fault is consulted.
    if (!ch->readable()) {
        note(ch->label(), what + " " + resultText(-1, EBADF));
        errno = EBADF;
        return -1;
    }
    Device& d = ch->device();
    // The lookup yields whatever read fault the device has; its kind decides below, and any other
    // kind cuts the record short to its length.
    Fault const* f = faults_.find(Fault::ReadEmpty, d.path);
    if (f && f->kind == Fault::ReadEmpty) {
        faults_.use(f);
        note(ch->label(), what + " = 0 (fault)");
        return 0;
    }
    if (f && f->kind == Fault::ReadError) {
        int const error = f->error;
        faults_.use(f);
        note(ch->label(), what + " " + resultText(-1, error) + " (fault)");
        errno = error;
        return -1;
    }
    // Models whose reads wait follow the descriptor's own blocking mode; the others never block,
    // whatever O_NONBLOCK says. The model hears of every read after it happens, whatever the
    // result.
    ssize_t n = d.model->readsWait() ? ::read(fd, buffer, length) : ::recv(fd, buffer, length, MSG_DONTWAIT);
    int const error = errno;
    d.model->onRead(*ch);
    // A read that finds nothing is how every event read ends: not worth a line.
    if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
        if (d.model->emptyReadsZero())
            return 0;
        errno = error;
        return n;
    }
    std::string from;
    // The fault is spent only by a read that got data, even one no longer than the limit. For
    // example, a 12-byte record with a length of 4 returns 4 bytes, and SEQPACKET discards the
    // other 8.
    if (f && n > 0) {
        // The record is taken whole; only its head reaches the server.
        if (static_cast<std::size_t>(n) > f->length) {
            n = static_cast<ssize_t>(f->length);
            from = " (fault)";
        }
        faults_.use(f);
    }
    note(ch->label(), what + " " + resultText(n, error) + from);
    errno = error;
    return n;
}

int Core::poll(pollfd* fds, nfds_t n, int timeout)
{
    // With no hang-up fault armed, this is plain poll().
    if (!faults_.any(Fault::HangUp))
        return ::poll(fds, n, timeout);
    // A driver's hang-up without data (POLLHUP alone) is beyond what a socket pair reports:
    // the descriptors of a hung-up device are answered here, the others polled without waiting.
    std::vector<std::size_t> hung;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < n; ++i) {
        Channel* ch = fds[i].fd >= 0 ? find(fds[i].fd) : nullptr;
        if (!ch || !faults_.find(Fault::HangUp, ch->device().path))
            continue;
        hung.push_back(i);
        if (std::find(paths.begin(), paths.end(), ch->device().path) == paths.end())
            paths.push_back(ch->device().path);
        note(ch->label(), "poll = POLLHUP (fault)");
    }
    if (hung.empty())
        return ::poll(fds, n, timeout);
    std::vector<int> saved;
    for (std::size_t i : hung) {
        saved.push_back(fds[i].fd);
        // poll() skips negative descriptors, so a hung descriptor cannot report real data, and the
        // others are polled with a zero timeout.
        fds[i].fd = -1;
    }
    int ready = ::poll(fds, n, 0);
    // A failing poll counts no other ready descriptors and does not stop the hung ones from being
    // reported.
    if (ready < 0)
        ready = 0;
    for (std::size_t k = 0; k < hung.size(); ++k) {
        fds[hung[k]].fd = saved[k];
        fds[hung[k]].revents = POLLHUP;
    }
    for (std::string const& path : paths)
        faults_.use(faults_.find(Fault::HangUp, path));
    return ready + static_cast<int>(hung.size());
}

ssize_t Core::write(int fd, void const* data, std::size_t length)
{
    Channel* ch = find(fd);
    if (!ch)
        return ::write(fd, data, length);
    std::string const what = "write " + bytesText(data, length);
    Device& d = ch->device();
    long result;
    std::string from;
    // A read-only open gets EBADF, which is traced like a model's result.
    if (!ch->writable()) {
        result = -EBADF;
    } else if (Fault const* f = faults_.find(Fault::Write, d.path)) {
        result = -f->error;
        faults_.use(f);
        from = " (fault)";
    } else {
        result = d.model->onWrite(*ch, static_cast<std::uint8_t const*>(data), length);
    }
    note(ch->label(), what + " " + resultText(result < 0 ? -1 : result, static_cast<int>(-result)) + from);
    return systemResult(result);
}

int Core::interfaceRequest(int socket, unsigned long request, ifreq* settings)
{
    if (!boardInterface(settings))
        return ::ioctl(socket, request, settings);
    std::string const name = interfaceName(settings);
    long result;
    std::string from;
    // Interface faults are matched by the interface's name and the request word.
    if (Fault const* f = faults_.find(Fault::Request, name, static_cast<RequestWord>(request))) {
        result = -f->error;
        faults_.use(f);
        from = " (fault)";
    } else {
        result = interfaces->onRequest(name.c_str(), request, settings);
    }
    note(name, "ifreq " + wordText(static_cast<std::uint32_t>(request)) + " " +
                   resultText(result < 0 ? -1 : result, static_cast<int>(-result)) + from);
    return static_cast<int>(systemResult(result));
}

int Core::openStatus(char const* path)
{
    std::string const name = path ? path : "";
    // A fault is checked before existence, so it can fail a path whether or not the file is set.
    if (Fault const* f = faults_.find(Fault::Open, name)) {
        int const error = f->error;
        faults_.use(f);
        note(name, "status-open " + resultText(-1, error) + " (fault)");
        errno = error;
        return -1;
    }
    auto it = statusFiles.find(name);
    if (it == statusFiles.end()) {
        note(name, "status-open " + resultText(-1, ENOENT));
        errno = ENOENT;
        return -1;
    }
    // A file in memory that reads like the driver's: the text, then the end.
    int const fd = ::memfd_create("board-status", MFD_CLOEXEC);
    know(fd, nullptr);
    std::string const& text = it->second;
    bool ok = fd >= 0;
    for (std::size_t done = 0; ok && done < text.size();) {
        ssize_t const n = ::write(fd, text.data() + done, text.size() - done);
        // Partial writes continue from where they stopped; a write of 0 counts as failure so the
        // loop cannot spin.
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    // Rewound so the reader starts at the beginning of the text.
    ok = ok && ::lseek(fd, 0, SEEK_SET) == 0;
    int const error = errno;
    if (!ok) {
        if (fd >= 0)
            ::close(fd);
        note(name, "status-open " + resultText(-1, error));
        errno = error;
        return -1;
    }
    note(name, "status-open " + resultText(fd, 0));
    return fd;
}

bool Core::statusExists(char const* path)
{
    // Only exact file paths exist here; a directory alone does not.
    return path && statusFiles.count(path) != 0;
}

bool Core::statusText(std::string const& path, std::string& text) const
{
    auto it = statusFiles.find(path);
    if (it == statusFiles.end())
        return false;
    text = it->second;
    return true;
}

bool Core::statusPath(std::string const& path)
{
    for (char const* prefix : {"/proc/", "/var/", "/usr/local/etc/"})
        if (path.compare(0, std::strlen(prefix), prefix) == 0)
            return true;
    return false;
}

bool Core::listStatusFiles(char const* directory, std::vector<std::string>& names)
{
    std::string dir = directory ? directory : "";
    // For example, "/proc" becomes "/proc/", so that "/procfs/x" does not match.
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    if (Fault const* f = faults_.find(Fault::Open, dir)) {
        int const error = f->error;
        faults_.use(f);
        note(dir, "status-list " + resultText(-1, error) + " (fault)");
        errno = error;
        return false;
    }
    // The directory's entries in the order of their names; one whose path goes on below it is
    // a directory and not listed.
    bool exists = false;
    std::string last;
    std::size_t listed = 0;
    // Keys are sorted, so every path under dir follows lower_bound without a gap. With dir
    // "/proc/", "/proc/driver/hdlc/..." is skipped as a directory and "/proc/temperature" is
    // listed.
    for (auto it = statusFiles.lower_bound(dir); it != statusFiles.end(); ++it) {
        std::string const& path = it->first;
        if (path.compare(0, dir.size(), dir) != 0)
            break;
        exists = true;
        std::string const rest = path.substr(dir.size());
        std::size_t const slash = rest.find('/');
        std::string const name = rest.substr(0, slash);
        // An empty name comes from a key equal to dir, which makes the directory exist without
        // listing anything; `last` skips the further entries of a directory already seen.
        if (name.empty() || name == last)
            continue;
        last = name;
        if (slash != std::string::npos)
            continue;
        names.push_back(name);
        ++listed;
    }
    if (!exists) {
        note(dir, "status-list " + resultText(-1, ENOENT));
        errno = ENOENT;
        return false;
    }
    note(dir, "status-list " + resultText(static_cast<long>(listed), 0));
    return true;
}

void Core::setStatusFile(std::string const& path, std::string const& text)
{
    statusFiles[path] = text;
}

void Core::removeStatusFile(std::string const& path)
{
    statusFiles.erase(path);
}

int Core::inject(std::string const& path, std::string const& record)
{
    Device* d = device(path);
    if (!d)
        return -1;
    // Hung-up opens are ended first, so they are not counted as opens that took the record.
    reap();
    int taken = 0;
    // A copy: nothing a post does may change the list, but the list is the device's.
    std::vector<Channel*> const opens = d->channels;
    for (Channel* ch : opens)
        if (ch->post(record.data(), record.size()))
            ++taken;
    // Counts the opens whose socket took the whole record; 0 when the device has no open.
    return taken;
}

} // namespace Sim
} // namespace Board
