#ifndef BOARD_SIM_MODEL_H
#define BOARD_SIM_MODEL_H
// Internal to the simulated board: what a driver model is given and implements.
//
// Every open of a device is a Channel: the server holds one end of a SOCK_SEQPACKET socket
// pair (and whatever duplicates it makes of it), the model the other. The server's writes and
// requests reach the model synchronously through the seam; the model's event records go into
// its end for the server to poll and read. A model keeps only what the server's requests need,
// implements the request words of its own device and nothing more, and answers by device,
// never by request word alone.

#include "board/device.h"
#include "runtime/event.h"

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

struct ifreq;

namespace Board {
namespace Sim {

class Core;
class Channel;
class Model;

// A device path and the model behind it.
struct Device {
    std::string path;
    Model* model = nullptr;
    unsigned opened = 0;              // opens accepted so far
    std::vector<Channel*> channels;   // the opens not yet closed, oldest first
};

// The argument of a request: the address of a record, or a plain value.
struct RequestArg {
    void* record = nullptr;
    long value = 0;
    bool isRecord = false;
};

// Whatever a model keeps per open.
class ChannelState {
public:
    virtual ~ChannelState() = default;
};

class Channel {
public:
    Channel(Core& core, Device& device, unsigned id, int flags, Fd modelEnd, dev_t dev, ino_t ino);
    Channel(Channel const&) = delete;
    Channel& operator=(Channel const&) = delete;
    ~Channel();

    unsigned id() const { return number; }
    Device& device() const { return dev_; }
    int flags() const { return openFlags; }
    bool readable() const;
    bool writable() const;
    // The model's end of the pair.
    int modelFd() const { return watch.lowlevel_fd(); }
    dev_t socketDevice() const { return sockDev; }
    ino_t inode() const { return sockIno; }
    // "/dev/dtmf#3": the device and the number of this open, as the trace and the control
    // socket name it.
    std::string label() const;

    // Queues one record for the server to read. False when the server's side is full or gone:
    // the record is dropped then. A read takes one record and loses what does not fit, so a
    // channel that carries a byte stream posts records no larger than the server reads.
    bool post(void const* record, std::size_t length);

    std::unique_ptr<ChannelState> state;

private:
    void onHangup(int fd, short revents);

    Core& core;
    Device& dev_;
    unsigned number;
    int openFlags;
    dev_t sockDev;
    ino_t sockIno;
    // Watches the model's end for POLLHUP: the server has closed its last descriptor.
    Event watch;
};

class Model {
public:
    Model() = default;
    Model(Model const&) = delete;
    Model& operator=(Model const&) = delete;
    virtual ~Model() = default;

    virtual char const* name() const = 0;
    // A new open; 0 accepts it, an errno refuses it.
    virtual int onOpen(Channel&) { return 0; }
    // The server has closed the open's last descriptor.
    virtual void onClose(Channel&) {}
    // A request: its result (0 or more), or minus an errno.
    virtual long onRequest(Channel&, RequestWord, RequestArg const&) { return -ENOTTY; }
    // Asked just before onRequest: true when the request would only repeat what the device
    // holds already (a refresh the server makes many times a second). Such a request is
    // traced only when it fails, so that the trace keeps what changes the board.
    virtual bool repeats(Channel&, RequestWord, RequestArg const&) const { return false; }
    // False for a device whose reads never wait, whatever the open's flags: a read with
    // nothing pending fails with EAGAIN.
    virtual bool readsWait() const { return true; }
    // The server has read from the open (a record taken, or nothing there): a model holding
    // records back may post them now.
    virtual void onRead(Channel&) {}
    // A write: the count taken, or minus an errno.
    virtual long onWrite(Channel&, std::uint8_t const*, std::size_t) { return -EINVAL; }
    // The open takes a write now. The server's end of the pair always has room, so an open
    // that would refuse writes (its queue towards the line full) says so here, and the seam's
    // poll holds POLLOUT back from the server until it takes writes again.
    virtual bool writeReady(Channel&) const { return true; }
    // The model's state, one "key value" line each, for the control socket.
    virtual void inspect(std::ostream&) const {}
};

// The generic-HDLC network interfaces ("hdlc%d").
class Interfaces {
public:
    Interfaces() = default;
    Interfaces(Interfaces const&) = delete;
    Interfaces& operator=(Interfaces const&) = delete;
    virtual ~Interfaces() = default;
    // A request on the named interface: its result (0 or more), or minus an errno.
    virtual long onRequest(char const* name, unsigned long request, ifreq* settings) = 0;
    virtual void inspect(std::ostream&) const {}
};

} // namespace Sim
} // namespace Board

#endif
