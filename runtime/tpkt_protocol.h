#ifndef RUNTIME_TPKT_PROTOCOL_H
#define RUNTIME_TPKT_PROTOCOL_H
// TPKT framing (version 3, reserved 0, 16-bit length counting the 4 header bytes): a message
// going down gets the header; bytes coming up, in chunks of any size, are reassembled and each
// frame's body goes up as one message, in stream order. Bad header bytes are skipped, and each
// run of them is logged as one line with its count (so that a peer sending junk cannot make a
// line per byte); a frame left incomplete for 3000 ms after its last chunk is dropped. It never
// fails the stack.
// A body that arrives whole in one chunk goes up in place, in the chunk's own buffer; only a
// frame split over chunks is gathered in a buffer of its own. The packet handed up is valid
// only during the call; a receiver that keeps or changes it gets a copy of its own.
// The owner may deactivate the stack from on_message, but must not destroy it there.
// A frame that needs a buffer of its own while the pool has none is dropped, its bytes counted
// and skipped; the first drop of an episode is logged, and a frame handed up ends the episode.

#include "runtime/packet.h"
#include "runtime/protocol.h"
#include "runtime/timer.h"

#include <cstdint>

class Tpkt_protocol : public Protocol {
public:
    enum State { idle, wait_r, len_1, len_2, body, ignore };

    static constexpr unsigned char version = 3;
    static constexpr unsigned char reserved = 0;
    static constexpr unsigned header_size = 4;
    static constexpr unsigned frame_timeout = 3000; // ms of silence after an incomplete chunk
    static constexpr unsigned max_body = 0xFFFF - header_size;
    // A run of bad bytes that goes on this long is reported, and counted afresh from there.
    static constexpr uint32_t bad_run_report = 65536;

    Tpkt_protocol();
    ~Tpkt_protocol() override;

    Protocol_name const& name() const override { return layerName; }

    void local_prepare_head(Packet& p) override;
    // Frames the packet's data (at most max_body bytes; a longer one is refused with a log
    // line and not sent) and passes it down.
    void message(Packet& p) override;
    // Consumes the chunk; every frame it completes goes up before the next byte is looked at.
    void receive(Packet& chunk) override;
    // Only resets the receiver: the owner does not wait for this layer to report itself up.
    void local_activate() override;
    // Resets the receiver, then reports "TPKT deactivated" down the stack.
    void local_deactivate() override;

    // Reports a run of bad bytes still open, drops any partial frame and waits for a new
    // version byte.
    void reset();

    // While the owner holds the input back (the rest of a frame may wait unread in the socket
    // for as long as the owner works), the frame timer does not run: it measures the peer's
    // silence, not the owner's pause. Taking the input up again starts the full wait afresh
    // for a frame still incomplete.
    void hold_input(bool held);
    bool input_held() const { return inputHeld; }

    // Stream bytes dropped for want of a pool buffer.
    uint32_t dropped() const { return droppedBytes; }

private:
    void on_timeout(Timer*);
    void next_state(State s) { state = s; }
    // Arms the frame timer while something waits for more of the stream, cancels it otherwise.
    void watch_silence();

    void receive_idle(Packet& chunk);
    void receive_wait_r(Packet& chunk);
    void receive_len_1(Packet& chunk);
    void receive_len_2(Packet& chunk);
    void receive_body(Packet& chunk);
    void receive_ignore(Packet& chunk);
    // Hands the gathered body up; the receiver is idle again before the owner sees it.
    void deliver();
    // Hands up the body that lies whole at the front of the chunk, in place (no copy), then
    // leaves the chunk holding the bytes after it.
    void deliver_in_place(Packet& chunk);
    // Counts bytes dropped while looking for a frame start; the first of a run names it.
    void skipped(uint32_t count, char const* why);
    // Writes the open run of bad bytes, if any, as one line.
    void report_bad_run();
    // Counts bytes dropped for want of a buffer; the first drop of an episode is logged.
    void lost(uint32_t bytes);

    Protocol_name_str layerName{"TPKT"};
    uint32_t remaining = 0;
    Timer frameTimer;
    State state = idle;
    Packet bodyBuffer;
    // The run of bad bytes not yet reported: how many, and the line of its first byte.
    uint32_t badRun = 0;
    char const* badRunWhy = nullptr;
    uint32_t droppedBytes = 0;
    bool poolShort = false;
    bool inputHeld = false;
};

#endif
