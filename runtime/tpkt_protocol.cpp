#include "runtime/tpkt_protocol.h"

#include "runtime/profile.h"
#include "runtime/protocol_status.h"

#include <algorithm>
#include <cstring>
#include <iostream>

Tpkt_protocol::Tpkt_protocol() = default;

Tpkt_protocol::~Tpkt_protocol()
{
    reset();
}

void Tpkt_protocol::local_prepare_head(Packet& p)
{
    p.reserve_head(header_size);
}

void Tpkt_protocol::message(Packet& p)
{
    static Profile::Point point("Tpkt_protocol::message");

    unsigned const length = p.length();
    if (length > max_body) {
        // The length field cannot describe it: sent anyway, the peer would split the
        // stream in the wrong place and lose every frame after it.
        std::clog << "TPKT message of " << length << " bytes refused, max = " << max_body
                  << std::endl;
        return;
    }
    point.begin();
    p.push16_b(static_cast<unsigned short>(length + header_size));
    p.push8(reserved);
    p.push8(version);
    point.end();
    transmit(p);
}

void Tpkt_protocol::receive(Packet& chunk)
{
    while (!chunk.empty()) {
        switch (state) {
        case idle: receive_idle(chunk); break;
        case wait_r: receive_wait_r(chunk); break;
        case len_1: receive_len_1(chunk); break;
        case len_2: receive_len_2(chunk); break;
        case body: receive_body(chunk); break;
        case ignore: receive_ignore(chunk); break;
        }
    }
    watch_silence();
}

void Tpkt_protocol::watch_silence()
{
    // The wait is for silence after the last chunk, not for the age of the frame. A run of bad
    // bytes still open is reported after the same silence, unless a frame start ends it first.
    // The owner holding the input back is no silence of the peer's.
    if (!inputHeld && (state != idle || badRun != 0))
        frameTimer.set<Tpkt_protocol>(frame_timeout, &Tpkt_protocol::on_timeout, this);
    else
        frameTimer.reset();
}

void Tpkt_protocol::hold_input(bool held)
{
    if (held == inputHeld)
        return;
    inputHeld = held;
    watch_silence();
}

void Tpkt_protocol::local_activate()
{
    reset();
}

void Tpkt_protocol::local_deactivate()
{
    reset();
    on_deactivate(Status(new Protocol_status_success(this, "TPKT deactivated")));
}

void Tpkt_protocol::reset()
{
    report_bad_run();
    frameTimer.reset();
    bodyBuffer.clear();
    next_state(idle);
}

void Tpkt_protocol::on_timeout(Timer*)
{
    // The bad bytes came before the partial frame, so their line comes first.
    report_bad_run();
    if (state != idle)
        std::clog << " TPKT packet timeout." << std::endl;
    reset();
}

void Tpkt_protocol::skipped(uint32_t count, char const* why)
{
    if (badRun == 0)
        badRunWhy = why;
    badRun += count;
    if (badRun >= bad_run_report)
        report_bad_run();
}

void Tpkt_protocol::report_bad_run()
{
    if (badRun == 0)
        return;
    std::clog << name() << ' ' << badRunWhy << ' ' << badRun << (badRun == 1 ? " byte" : " bytes")
              << " skipped" << std::endl;
    badRun = 0;
}

void Tpkt_protocol::receive_idle(Packet& chunk)
{
    if (chunk.pull8() == version) {
        next_state(wait_r);
        return;
    }
    skipped(1, "bad TPKT packet start.");
}

void Tpkt_protocol::receive_wait_r(Packet& chunk)
{
    unsigned char const b = chunk.pull8();
    if (b == reserved) {
        // A frame starts here, which ends any run of bad bytes before it.
        report_bad_run();
        next_state(len_1);
        return;
    }
    // A stray version byte in front of a frame must not cost that frame its own version byte:
    // then only the version byte before it is lost, otherwise both.
    skipped(b == version ? 1 : 2, "bad TPKT reserved.");
    next_state(b == version ? wait_r : idle);
}

void Tpkt_protocol::receive_len_1(Packet& chunk)
{
    remaining = chunk.pull8();
    next_state(len_2);
}

void Tpkt_protocol::receive_len_2(Packet& chunk)
{
    uint32_t const length = remaining * 256 + chunk.pull8();
    if (length < header_size) {
        std::clog << "TPKT too small " << length << std::endl;
        next_state(idle);
        return;
    }
    remaining = length - header_size;
    bodyBuffer.clear();
    // A fresh buffer's room; the 16-bit length field cannot describe more.
    if (remaining > packet_max_size) {
        std::clog << "TPKT length too big, received = " << remaining << " max = " << packet_max_size
                  << std::endl;
        next_state(ignore);
        return;
    }
    next_state(body);
    if (remaining == 0) {
        // A frame with an empty body is complete with its header; waiting for the next
        // byte of the stream would hold it back, or lose it to the frame timer.
        deliver_in_place(chunk);
    }
}

void Tpkt_protocol::receive_body(Packet& chunk)
{
    if (bodyBuffer.null() && chunk.length() >= remaining) {
        deliver_in_place(chunk);
        return;
    }
    // Split over chunks: gathered in a buffer of its own. Without one the frame is lost, its
    // bytes skipped so that the stream stays in step.
    if (bodyBuffer.null() && !bodyBuffer.try_reserve_head(0)) {
        lost(remaining);
        next_state(ignore);
        return;
    }
    unsigned const n = std::min<uint32_t>(remaining, chunk.length());
    std::memcpy(bodyBuffer.put(n), chunk.pull(n), n);
    remaining -= n;
    if (remaining == 0)
        deliver();
}

void Tpkt_protocol::receive_ignore(Packet& chunk)
{
    unsigned const n = std::min<uint32_t>(remaining, chunk.length());
    chunk.pull(n);
    remaining -= n;
    if (remaining == 0)
        next_state(idle);
}

void Tpkt_protocol::deliver_in_place(Packet& chunk)
{
    unsigned const rest = chunk.length() - remaining;
    chunk.trim(rest);
    // Holding the buffer twice during the call makes any change the receiver makes to its
    // packet go to a copy of its own, so the bytes behind the body stay as they came.
    Packet held = chunk;
    next_state(idle);
    poolShort = false;
    on_message(chunk);

    if (rest == 0) {
        chunk.clear();
        return;
    }
    chunk = held;
    held.clear();
    unsigned char const* const after = chunk.bytes() + chunk.length();
    if (chunk.shared()) {
        // The receiver kept the frame: the rest moves to a buffer of its own, or is lost with
        // whatever frames it holds when there is none.
        Packet fresh;
        if (!fresh.try_reserve_head(0)) {
            lost(rest);
            chunk.clear();
            return;
        }
        std::memcpy(fresh.put(rest), after, rest);
        chunk = fresh;
        return;
    }
    chunk.pull(chunk.length());
    chunk.put(rest);
}

void Tpkt_protocol::lost(uint32_t bytes)
{
    droppedBytes += bytes;
    if (!poolShort)
        std::clog << "TPKT no packet buffer free: " << bytes << " bytes of the stream dropped" << std::endl;
    poolShort = true;
}

void Tpkt_protocol::deliver()
{
    Packet frame = bodyBuffer;
    bodyBuffer.clear();
    next_state(idle);
    poolShort = false;
    on_message(frame);
}
