// Controller load on a running server: pings over one controller connection, built, framed and
// read with the server's own classes (LGCP::Message, the aligned PER coder, a TPKT control
// connection on the poll loop). Two runs: pipelined (a window of pings in flight) and one at a
// time. Prints answers per second and the latency percentiles of each run.
//
// A plain program, not a Google Benchmark one: a run is a count of round trips whose latency
// spread is the result, not an iteration timed in isolation.
//
//   bash scripts/run.sh --port 3000 &
//   build/rel/bench/ctrl_load 127.0.0.1:3000
//
// With --echo the peer is the bare TPKT echo (bench/tpkt_echo.cpp), and each ping coming back
// unchanged counts as its answer: the yardstick of what the link carries without the server.

#include "infra/connector_net.h"
#include "messages/LGCP.h"
#include "runtime/multiplexer.h"
#include "runtime/timer.h"

#include "asn1/coder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    char const* name;
    unsigned window; // pings in flight
    unsigned count;  // pings answered in the run
};

class LoadClient : public Control::Notify {
public:
    LoadClient(std::string const& address, std::vector<Run> runs, bool echoPeer)
        : link(address), runs(std::move(runs)), echo(echoPeer)
    {
        link.Bind(this);
    }

    // False when the server could not be reached or the link failed.
    bool Go()
    {
        link.Activate();
        // The connector keeps trying; a server that is not there is not waited for long.
        giveUp.set(connectWaitMs, &LoadClient::OnGiveUp, this);
        multiplexer.run(false, true);
        link.Deactivate();
        return ok;
    }

    void OnConnect() override
    {
        giveUp.reset();
        Begin();
    }

    void OnDisconnect() override
    {
        std::cerr << "controller link lost" << std::endl;
        Finish(false);
    }

    void OnMessage(char const* data, int length) override
    {
        Clock::time_point const now = Clock::now();
        ASN1::CoderEnv env;
        env.set_encodingRule(ASN1::CoderEnv::per);
        LGCP::Message answer;
        if (!ASN1::decode(data, data + length, &env, answer, true) || !answer.seq_isPresent() ||
            !(echo ? IsPing(answer) : IsSuccess(answer))) {
            std::cerr << "unexpected answer" << std::endl;
            Finish(false);
            return;
        }
        unsigned const seq = static_cast<unsigned>(answer.get_seq().getValue());
        if (seq >= sentAt.size()) {
            std::cerr << "answer to a ping never sent: " << seq << std::endl;
            Finish(false);
            return;
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(now - sentAt[seq]).count());
        if (latencies.size() == runs[current].count) {
            Report(now);
            ++current;
            if (current == runs.size())
                Finish(true);
            else
                Begin();
            return;
        }
        if (sent < runs[current].count)
            Send();
    }

private:
    static constexpr unsigned connectWaitMs = 10000;

    static bool IsSuccess(LGCP::Message const& answer)
    {
        return answer.get_pdu().response_isSelected() && answer.get_pdu().get_response().success_isSelected();
    }

    static bool IsPing(LGCP::Message const& answer)
    {
        return answer.get_pdu().command_isSelected() && answer.get_pdu().get_command().ping_isSelected();
    }

    void Begin()
    {
        Run const& run = runs[current];
        sent = 0;
        latencies.clear();
        latencies.reserve(run.count);
        sentAt.assign(run.count, Clock::time_point());
        start = Clock::now();
        for (unsigned i = 0; i < run.window && sent < run.count; ++i)
            Send();
    }

    void Send()
    {
        LGCP::Message ping;
        ping.set_seq(static_cast<int>(sent));
        ping.set_pdu().select_command().select_ping();
        ASN1::CoderEnv env;
        env.set_encodingRule(ASN1::CoderEnv::per);
        bytes.clear();
        ASN1::encode(ping, &env, std::back_inserter(bytes));
        sentAt[sent++] = Clock::now();
        link.Send(bytes.data(), static_cast<int>(bytes.size()));
    }

    void Report(Clock::time_point end)
    {
        double const seconds = std::chrono::duration<double>(end - start).count();
        std::sort(latencies.begin(), latencies.end());
        auto const at = [this](double fraction) {
            size_t const i = std::min(latencies.size() - 1, static_cast<size_t>(fraction * latencies.size()));
            return latencies[i];
        };
        Run const& run = runs[current];
        std::printf("%-28s %8u pings in %7.3f s: %9.0f answers/s; latency us: p50 %7.1f  p90 %7.1f  p99 %7.1f"
                    "  p99.9 %7.1f  max %7.1f\n",
                    run.name, run.count, seconds, run.count / seconds, at(0.50), at(0.90), at(0.99), at(0.999),
                    latencies.back());
        std::fflush(stdout);
    }

    void Finish(bool success)
    {
        ok = success;
        multiplexer.terminate();
    }

    void OnGiveUp(Timer*)
    {
        std::cerr << "no server answers at the address" << std::endl;
        Finish(false);
    }

    Control::ConnectorNet link;
    std::vector<Run> runs;
    size_t current = 0;
    unsigned sent = 0;
    std::vector<Clock::time_point> sentAt;
    std::vector<double> latencies;
    std::vector<char> bytes;
    Clock::time_point start;
    Timer giveUp;
    bool echo;
    bool ok = false;
};

} // namespace

int main(int argc, char** argv)
{
    bool const echo = argc > 1 && std::string(argv[1]) == "--echo";
    if (echo) {
        --argc;
        ++argv;
    }
    std::string const address = argc > 1 ? argv[1] : "127.0.0.1:20001";
    unsigned const count = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 200000;
    if (count == 0 || argc > 3) {
        std::cerr << "usage: ctrl_load [--echo] [address:port] [pings per run]" << std::endl;
        return 2;
    }
    std::vector<Run> const runs = {
        {"pipelined, window 64", 64, count},
        {"pipelined, window 8", 8, count},
        {"one at a time", 1, std::max(1u, count / 4)},
    };
    std::printf("controller load on %s%s\n", address.c_str(), echo ? " (bare TPKT echo)" : "");
    LoadClient client(address, runs, echo);
    return client.Go() ? 0 : 1;
}
