// Arbitrary bytes, cut into arbitrary chunks, into the TPKT receiver. Besides surviving every
// input, the receiver must give the same frames and the same log whatever the cuts, every frame
// it gives must stand in the stream in order, each must come back unchanged through framing,
// and every packet buffer must be back in the pool afterwards.
//
// Input: byte 0 is the number k of cut bytes that follow; cut byte b makes a chunk of
// max(1, b * b) bytes; the rest of the input is the stream, and what the cuts leave of it
// goes in chunks of at most one read (65,536 bytes).

#include "runtime/packet.h"
#include "runtime/protocol.h"
#include "runtime/tpkt_protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

class Receiver : public ProtocolsFamily {
public:
    Receiver() { add_protocol_tail(new Tpkt_protocol); }

    void on_message(Packet& p) override
    {
        bodies.emplace_back(p.empty() ? "" : std::string(reinterpret_cast<char const*>(p.data()), p.length()));
    }
    void transmit(Packet& p) override
    {
        wire.assign(reinterpret_cast<char const*>(p.data()), p.length());
    }

    void feed(std::string const& bytes, size_t from, size_t length)
    {
        Packet p;
        p.reserve_head(0);
        if (length)
            std::memcpy(p.put(static_cast<unsigned>(length)), bytes.data() + from, length);
        receive(p);
    }

    Lines bodies;
    std::string wire;
};

[[noreturn]] void fail(char const* what)
{
    std::fprintf(stderr, "tpkt_fuzz: %s\n", what);
    std::abort();
}

// Feeds the stream in the given chunk lengths (the rest in reads of at most 64 KiB) and
// returns the frames and the log they gave.
std::pair<Lines, std::string> run(std::string const& stream, std::vector<size_t> const& lengths)
{
    std::ostringstream log;
    std::streambuf* saved = std::clog.rdbuf(log.rdbuf());
    Lines bodies;
    {
        Receiver receiver;
        size_t at = 0;
        for (size_t length : lengths) {
            length = std::min(length, stream.size() - at);
            receiver.feed(stream, at, length);
            at += length;
        }
        while (at < stream.size()) {
            size_t const length = std::min<size_t>(packet_max_size, stream.size() - at);
            receiver.feed(stream, at, length);
            at += length;
        }
        bodies = receiver.bodies;
    }
    std::clog.rdbuf(saved);
    return {bodies, log.str()};
}

std::string framed(std::string const& body)
{
    Receiver sender;
    Packet p;
    sender.prepare_head(p);
    if (!body.empty())
        std::memcpy(p.put(static_cast<unsigned>(body.size())), body.data(), body.size());
    sender.message(p);
    return sender.wire;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size == 0)
        return 0;
    size_t const cuts = std::min<size_t>(data[0], size - 1);
    std::vector<size_t> lengths;
    for (size_t i = 1; i <= cuts; ++i)
        lengths.push_back(std::max<size_t>(1, size_t{data[i]} * data[i]));
    std::string const stream(reinterpret_cast<char const*>(data) + 1 + cuts, size - 1 - cuts);

    auto const whole = run(stream, {});
    auto const cut = run(stream, lengths);
    if (whole != cut)
        fail("the cuts changed the frames or the log");

    size_t from = 0;
    for (std::string const& body : whole.first) {
        std::string const frame = framed(body);
        if (frame.size() != body.size() + Tpkt_protocol::header_size)
            fail("a frame was not framed");
        size_t const at = stream.find(frame, from);
        if (at == std::string::npos)
            fail("a frame that is not in the stream, in order");
        from = at + frame.size();
        if (run(frame, {}).first != Lines{body})
            fail("a frame did not come back unchanged");
    }
    if (Packet_pool::free_count() != packet_pool_size)
        fail("a packet buffer was not given back");
    return 0;
}
