// TPKT frames per second through a socket pair, both ways, by the poll loop: one end keeps a
// window of frames in flight, the other sends every frame it receives straight back. One
// iteration is one frame there and one back; the argument is the body size in bytes.

#include "runtime/multiplexer.h"
#include "runtime/packet.h"
#include "runtime/protocol.h"
#include "runtime/strm_protocol.h"
#include "runtime/tpkt_protocol.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// Frames in flight each way: up to 16, as long as they fit the socket's buffers, since nothing
// reads while the one thread writes.
int window(size_t body)
{
    return static_cast<int>(std::max<size_t>(1, std::min<size_t>(16, 131072 / (body + 4))));
}

// A stream layer under a TPKT layer on one end of the pair.
class Connection : public ProtocolsFamily {
public:
    explicit Connection(Fd fd)
    {
        add_protocol_tail(new StrmProtocol(std::move(fd)));
        add_protocol_tail(new Tpkt_protocol);
        activate();
    }

    void send(std::string const& body)
    {
        Packet p;
        prepare_head(p);
        std::memcpy(p.put(static_cast<unsigned>(body.size())), body.data(), body.size());
        message(p);
    }

    void on_message(Packet& p) override { received(p); }
    void on_deactivated(Protocol*, Status const status) override
    {
        std::cerr << "connection lost: " << status->message() << std::endl;
        multiplexer.terminate();
    }

    std::function<void(Packet&)> received;
};

void BM_TpktRoundTrip(benchmark::State& state)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    Connection a{Fd(fds[0])};
    Connection b{Fd(fds[1])};
    std::string const body(static_cast<size_t>(state.range(0)), 'x');

    bool stopped = false;
    b.received = [&](Packet& p) {
        Packet echo;
        b.prepare_head(echo);
        std::memcpy(echo.put(p.length()), p.data(), p.length());
        b.message(echo);
    };
    a.received = [&](Packet&) {
        if (stopped)
            return;
        if (!state.KeepRunning()) {
            stopped = true;
            multiplexer.terminate();
            return;
        }
        a.send(body);
    };

    std::ostringstream quiet; // the loop says goodbye on the log stream
    std::streambuf* saved = std::clog.rdbuf(quiet.rdbuf());
    for (int i = 0; i < window(body.size()); ++i)
        a.send(body);
    multiplexer.run(false, true);
    std::clog.rdbuf(saved);

    state.SetItemsProcessed(state.iterations() * 2);
    state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(body.size() + 4));
}

BENCHMARK(BM_TpktRoundTrip)->Arg(16)->Arg(512)->Arg(8192)->Arg(65531);

} // namespace

BENCHMARK_MAIN();
