#ifndef RUNTIME_STRM_PROTOCOL_H
#define RUNTIME_STRM_PROTOCOL_H
// The bottom layer of a stack on a connected stream socket: one non-blocking receive per read
// event goes up as one packet; a packet coming down is written whole before message() returns,
// the loop thread waiting at most 1000 ms for the socket to drain. Every socket failure closes
// the socket first and then goes up the stack as one error status.
// Packets that come down while a read is being handed up are held back and written together,
// in order, with one write at the end of that read (earlier when they would overflow the batch,
// or when the socket is released or the layer deactivated); each such write has the 1000 ms.
// Outside a read a packet is written at once. The owner may deactivate the stack while a read
// is handed up, but must not destroy it then.

#include "runtime/event.h"
#include "runtime/fd.h"
#include "runtime/measure.h"
#include "runtime/protocol.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include <poll.h>

class StrmProtocol : public Protocol {
public:
    // The wait for a socket to drain; the default is the system's poll().
    using PollFn = int (*)(pollfd* fds, nfds_t n, int timeout);

    static constexpr unsigned writeBudget = 1000; // ms per write, counted from its start
    // The most bytes held back during one read before they are written.
    static constexpr unsigned batchCapacity = 65536;

    StrmProtocol();
    explicit StrmProtocol(Fd fd);
    ~StrmProtocol() override;

    Protocol_name const& name() const override { return layerName; }

    // Keeps a duplicate of fd (the caller closes its own), releasing any socket held before.
    void attach(Fd fd);
    // Takes the read event off the loop and closes the socket; no status is sent. Packets held
    // back during a read are written first (a failure there is logged and counted only).
    void release();
    bool opened() const { return fd.is_valid(); }
    // While paused the socket is not read: what arrives waits in it (a hang-up or an error is
    // still seen). A fresh socket starts unpaused.
    void pause_reading(bool paused);
    // Packets that come down from here to end_batch() are held back and written together, as
    // those of a read are: for messages handed up outside a read.
    void begin_batch() { batching = true; }
    // Writes what was held back; false when that failed the connection, after which the caller
    // touches nothing of this layer.
    bool end_batch();

    std::string const& service_name() const { return serviceName; }
    void service_name(std::string const& text) { serviceName = text; }
    Measure const& get_read_measure() const { return readMeasure; }
    // One sample per write of a packet or of the packets held back during a read.
    Measure const& get_write_measure() const { return writeMeasure; }
    // Write failures and write time-outs since construction.
    uint32_t GetOverflowCounter() const { return overflow; }
    // "SockStream[<service name>]: "
    void PutHeader(std::ostream& os) const;

    // Socket figures for the diagnostics; a failed query shows as 0.
    unsigned sendbuf_space() const;
    unsigned recvbuf_space() const;
    unsigned inq_space() const;
    unsigned outq_space() const;
    unsigned free_space() const;

    // Active: the read event is scheduled and the layer above starts. Without a socket the
    // error status "fd not attached" goes up instead.
    void local_activate() override;
    // Writes what a read held back, releases the socket, then reports "success" (or, when that
    // write failed, only the failure).
    void local_deactivate() override;
    // Writes the packet's data whole, or fails the connection ("write timeout", "write error: ");
    // while a read is handed up, holds it back for the write at the end of the read.
    void message(Packet& p) override;

    // Tests replace the wait to run it on a clock of their own; null restores poll().
    static void setPollFunction(PollFn fn);

private:
    void on_event(int fd, short revents);
    void do_read();
    // Writes [bytes, bytes + length) whole within the budget; on failure logs and counts it,
    // gives the status text and answers false.
    bool write_out(unsigned char const* bytes, unsigned length, std::string& failure);
    // Writes what is held back; false when that failed the connection, after which the
    // caller touches nothing of this layer.
    bool flush();
    // Releases the socket, then sends the error status up. Touches nothing afterwards:
    // the owner may destroy the stack on hearing of it.
    void on_error(std::string const& text);
    // Logs the failed write with the socket figures and counts it.
    void report_write_failure(char const* what, std::string const& error);

    Protocol_name_str layerName{"StrmProtocol"};
    Fd fd;
    // Set at attach when the output-queue request answered with a value above 0: this
    // socket then reports free room there rather than queued bytes.
    bool freeRoom = false;
    bool readPaused = false;
    std::string serviceName;
    Event readEvent;
    Measure readMeasure;
    Measure writeMeasure;
    uint32_t overflow = 0;
    // The packets held back while a read is handed up: batched bytes in a buffer taken at the
    // first such packet and kept for the layer's life.
    bool batching = false;
    unsigned batched = 0;
    std::unique_ptr<unsigned char[]> batch;
};

#endif
