// Controller load on a running server over one controller connection, built, framed and read
// with the server's own classes (LGCP::Message, the aligned PER coder, a TPKT control connection
// on the poll loop). Prints answers per second and the latency percentiles of each run.
//
// Pings: pipelined (a window of pings in flight) and one at a time.
// Slots: a churn of slot commands over all 1024 slot numbers, pipelined. Rounds of 160 slots, one
// on every E1 timeslot and BRI channel: 160 creates, 160 connects (each slot to its neighbour,
// so every pair is switched both ways), 160 disconnects and 160 destroys; each round starts 160
// numbers further on. Given the server's process id (same machine), it prints the server's
// resident memory after the first pass over all numbers and at the end of each run.
//
// A plain program, not a Google Benchmark one: a run is a count of round trips whose latency
// spread is the result, not an iteration timed in isolation.
//
//   build/rel/app/server --port 3000 &
//   server=$!
//   build/rel/bench/ctrl_load 127.0.0.1:3000
//   build/rel/bench/ctrl_load slots 127.0.0.1:3000 1000000 $server
//
// With --echo the peer is the bare TPKT echo (bench/tpkt_echo.cpp), and each ping coming back
// unchanged counts as its answer: the yardstick of what the link carries without the server.
//
// With --light the pings go through a client light enough that the echo, not the client, sets
// the pace: a plain blocking socket, every ping encoded and framed before the runs start, each
// answer compared byte for byte with the one expected (an answer that differs is decoded before
// it is judged), one clock reading per read and per write. Compare servers with the echo through
// the same client:
//
//   build/rel/bench/tpkt_echo 3001 &
//   build/rel/bench/ctrl_load --light --echo 127.0.0.1:3001 200000 $!
//   build/rel/bench/ctrl_load --light 127.0.0.1:3000 200000 $server
//
// Given the peer's process id, each run also reports the CPU time an answer cost the peer.

#include "bench/loop_farewell.h"
#include "infra/connector_net.h"
#include "messages/LGCP.h"
#include "runtime/multiplexer.h"
#include "runtime/timer.h"

#include "asn1/coder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// What a run sends: pings, or the slot churn.
enum class Load { Pings, Slots };

struct Run {
    char const* name;
    Load load;
    unsigned window; // commands in flight
    unsigned count;  // commands answered in the run
};

// The slot churn: command i of a run.
class SlotChurn {
public:
    static constexpr unsigned tableSize = 1024;
    // One slot on every E1 timeslot (4 x 32) and every BRI channel (8 x 4).
    static constexpr unsigned roundSlots = 128 + 32;
    static constexpr unsigned roundCommands = 4 * roundSlots;
    // Rounds until every slot number has had its turn.
    static constexpr unsigned firstPassRounds = (tableSize + roundSlots - 1) / roundSlots;

    static void Build(unsigned i, LGCP::Message& m)
    {
        unsigned const round = i / roundCommands;
        unsigned const step = i % roundCommands;
        unsigned const item = step % roundSlots;
        m.set_slot(Number(round, item));
        LGCP::Command::Ref c = m.set_pdu().select_command();
        switch (step / roundSlots) {
        case 0:
            if (item < 128) {
                LGCP::TrunkParams::Ref p = c.select_create().select_trunk();
                p.set_trunk(item / 32);
                p.set_timeslot(item % 32);
            } else {
                LGCP::TrunkParams::Ref p = c.select_create().select_trunk_bri();
                p.set_trunk((item - 128) / 4);
                p.set_timeslot((item - 128) % 4);
            }
            break;
        case 1:
            c.select_connect(Number(round, item ^ 1u));
            break;
        case 2:
            c.select_disconnect();
            break;
        default:
            c.select_destroy();
            break;
        }
    }

private:
    static unsigned Number(unsigned round, unsigned item) { return (round * roundSlots + item) % tableSize; }
};

// The resident memory of a process in kB, or -1.
long residentKb(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// The time a process has spent on a CPU so far, in ns (the scheduler's count), or -1.
long long cpuNs(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = -1;
    stat >> ns;
    return stat ? ns : -1;
}

// The line of a run: its rate and the spread of its latencies (sorted here); and, where the
// peer's CPU time is known, what an answer cost it, which a busy machine disturbs far less than
// the rate.
void PrintRun(Run const& run, double seconds, std::vector<double>& latencies, double peerCpuUs = -1)
{
    std::sort(latencies.begin(), latencies.end());
    auto const at = [&latencies](double fraction) {
        size_t const i = std::min(latencies.size() - 1, static_cast<size_t>(fraction * latencies.size()));
        return latencies[i];
    };
    std::printf("%-28s %8u %s in %7.3f s: %9.0f answers/s; latency us: p50 %7.1f  p90 %7.1f  p99 %7.1f"
                "  p99.9 %7.1f  max %7.1f\n",
                run.name, run.count, run.load == Load::Slots ? "commands" : "pings", seconds, run.count / seconds,
                at(0.50), at(0.90), at(0.99), at(0.999), latencies.back());
    if (peerCpuUs >= 0)
        std::printf("%-28s %8u %s: peer CPU us per answer: %.3f\n", run.name, run.count,
                    run.load == Load::Slots ? "commands" : "pings", peerCpuUs);
    std::fflush(stdout);
}

class LoadClient : public Control::Notify {
public:
    LoadClient(std::string const& address, std::vector<Run> runs, bool echoPeer, int serverPid)
        : link(address), runs(std::move(runs)), serverPid(serverPid), echo(echoPeer)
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
        bool const decoded = ASN1::decode(data, data + length, &env, answer, true);
        // The slots report their streams; only answers count.
        if (decoded && !answer.seq_isPresent() && answer.get_pdu().signal_isSelected()) {
            ++signals;
            return;
        }
        if (!decoded || !answer.seq_isPresent() || !(echo ? IsPing(answer) : IsSuccess(answer))) {
            std::cerr << "unexpected answer";
            if (decoded && answer.seq_isPresent())
                std::cerr << " to command " << answer.get_seq().getValue();
            std::cerr << std::endl;
            Finish(false);
            return;
        }
        unsigned const seq = static_cast<unsigned>(answer.get_seq().getValue());
        if (seq >= sentAt.size()) {
            std::cerr << "answer to a command never sent: " << seq << std::endl;
            Finish(false);
            return;
        }
        if (runs[current].load == Load::Slots && latencies.size() + 1 == firstPassCommands)
            firstPassKb = residentKb(serverPid);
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
    // The commands of the churn's first pass over every slot number.
    static constexpr unsigned firstPassCommands = SlotChurn::firstPassRounds * SlotChurn::roundCommands;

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
        signals = 0;
        firstPassKb = -1;
        latencies.clear();
        latencies.reserve(run.count);
        sentAt.assign(run.count, Clock::time_point());
        start = Clock::now();
        for (unsigned i = 0; i < run.window && sent < run.count; ++i)
            Send();
    }

    void Send()
    {
        LGCP::Message command;
        if (runs[current].load == Load::Slots)
            SlotChurn::Build(sent, command);
        else
            command.set_pdu().select_command().select_ping();
        command.set_seq(static_cast<int>(sent));
        ASN1::CoderEnv env;
        env.set_encodingRule(ASN1::CoderEnv::per);
        bytes.clear();
        ASN1::encode(command, &env, std::back_inserter(bytes));
        sentAt[sent++] = Clock::now();
        link.Send(bytes.data(), static_cast<int>(bytes.size()));
    }

    void Report(Clock::time_point end)
    {
        Run const& run = runs[current];
        PrintRun(run, std::chrono::duration<double>(end - start).count(), latencies);
        if (run.load == Load::Slots) {
            std::printf("%-28s %8u signals\n", "", signals);
            if (serverPid > 0)
                std::printf("%-28s server resident memory: %ld kB after the first pass, %ld kB at the end\n", "",
                            firstPassKb, residentKb(serverPid));
        }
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
    int serverPid;
    size_t current = 0;
    unsigned sent = 0;
    unsigned signals = 0;
    long firstPassKb = -1;
    std::vector<Clock::time_point> sentAt;
    std::vector<double> latencies;
    std::vector<char> bytes;
    Clock::time_point start;
    Timer giveUp;
    bool echo;
    bool ok = false;
};

// The light client: pings only, over a plain socket, with no work per answer beyond finding its
// frame and comparing its bytes.
class LightClient {
public:
    // With the peer's process id (same machine), each run also reports the peer's CPU time
    // per answer.
    LightClient(bool echoPeer, int peerPid) : echo(echoPeer), peerPid(peerPid) {}

    // False when the peer could not be reached or answered wrongly.
    bool Go(std::string const& address, std::vector<Run> const& runs)
    {
        unsigned most = 0;
        for (Run const& run : runs)
            most = std::max(most, run.count);
        Prepare(most);
        if (!Connect(address))
            return false;
        bool ok = true;
        for (size_t i = 0; i < runs.size() && ok; ++i)
            ok = Do(runs[i]);
        ::close(fd);
        return ok;
    }

private:
    // Frames one after the other; frame i is [at[i], at[i + 1]).
    struct Frames {
        std::vector<unsigned char> bytes;
        std::vector<size_t> at{0};

        void Add(LGCP::Message const& m)
        {
            ASN1::CoderEnv env;
            env.set_encodingRule(ASN1::CoderEnv::per);
            std::vector<unsigned char> body;
            ASN1::encode(m, &env, std::back_inserter(body));
            size_t const length = body.size() + 4;
            unsigned char const header[4] = {3, 0, static_cast<unsigned char>(length >> 8),
                                             static_cast<unsigned char>(length & 0xFF)};
            bytes.insert(bytes.end(), header, header + 4);
            bytes.insert(bytes.end(), body.begin(), body.end());
            at.push_back(bytes.size());
        }
        unsigned char const* Begin(size_t i) const { return bytes.data() + at[i]; }
        size_t Size(size_t i) const { return at[i + 1] - at[i]; }
    };

    void Prepare(unsigned count)
    {
        for (unsigned i = 0; i < count; ++i) {
            LGCP::Message ping;
            ping.set_seq(static_cast<int>(i));
            ping.set_pdu().select_command().select_ping();
            pings.Add(ping);
            if (echo)
                continue;
            LGCP::Message answer;
            answer.set_seq(static_cast<int>(i));
            answer.set_pdu().select_response().select_success();
            answers.Add(answer);
        }
    }

    bool Connect(std::string const& address)
    {
        size_t const colon = address.rfind(':');
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(static_cast<uint16_t>(std::atoi(address.c_str() + colon + 1)));
        if (colon == std::string::npos || ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &peer.sin_addr) != 1) {
            std::cerr << "not an address:port: " << address << std::endl;
            return false;
        }
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
            std::cerr << "no server answers at the address" << std::endl;
            return false;
        }
        int const on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return true;
    }

    // Writes all of the pending pings; false when the peer is gone.
    bool Flush()
    {
        size_t done = 0;
        while (done < out.size()) {
            ssize_t const w = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                std::cerr << "controller link lost" << std::endl;
                return false;
            }
            done += static_cast<size_t>(w);
        }
        out.clear();
        return true;
    }

    // Pings [sent, sent + n) go out in one write, stamped with one reading of the clock.
    bool Send(unsigned n)
    {
        for (unsigned i = sent; i < sent + n; ++i)
            out.insert(out.end(), pings.Begin(i), pings.Begin(i) + pings.Size(i));
        Clock::time_point const now = Clock::now();
        for (unsigned i = sent; i < sent + n; ++i)
            sentAt[i] = now;
        sent += n;
        return Flush();
    }

    // 1 when the frame is the answer to ping `seq`, 0 when it is a report to pass over, -1 when
    // it is wrong. Only an answer whose bytes differ from the expected ones is decoded.
    int Judge(unsigned seq, unsigned char const* frame, size_t size) const
    {
        Frames const& expected = echo ? pings : answers;
        if (size == expected.Size(seq) && std::memcmp(frame, expected.Begin(seq), size) == 0)
            return 1;
        ASN1::CoderEnv env;
        env.set_encodingRule(ASN1::CoderEnv::per);
        LGCP::Message answer;
        char const* const body = reinterpret_cast<char const*>(frame + 4);
        if (!ASN1::decode(body, body + size - 4, &env, answer, true)) {
            std::cerr << "undecodable answer" << std::endl;
            return -1;
        }
        if (!answer.seq_isPresent() && answer.get_pdu().signal_isSelected())
            return 0;
        bool const right = answer.seq_isPresent() && static_cast<unsigned>(answer.get_seq().getValue()) == seq &&
                           (echo ? answer.get_pdu().command_isSelected() && answer.get_pdu().get_command().ping_isSelected()
                                 : answer.get_pdu().response_isSelected() &&
                                       answer.get_pdu().get_response().success_isSelected());
        if (!right)
            std::cerr << "unexpected answer in place of the one to ping " << seq << std::endl;
        return right ? 1 : -1;
    }

    bool Do(Run const& run)
    {
        sent = 0;
        sentAt.assign(run.count, Clock::time_point());
        std::vector<double> latencies;
        latencies.reserve(run.count);
        std::vector<unsigned char> in(1 << 17);
        size_t held = 0;
        unsigned answered = 0;

        long long const cpuBefore = peerPid > 0 ? cpuNs(peerPid) : -1;
        Clock::time_point const start = Clock::now();
        if (!Send(std::min(run.window, run.count)))
            return false;
        while (answered < run.count) {
            ssize_t const n = ::recv(fd, in.data() + held, in.size() - held, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                std::cerr << "controller link lost" << std::endl;
                return false;
            }
            Clock::time_point const now = Clock::now();
            held += static_cast<size_t>(n);
            size_t at = 0;
            unsigned const before = answered;
            // The answers of a peer come in the order of the pings.
            while (held - at >= 4) {
                size_t const length = static_cast<size_t>(in[at + 2]) << 8 | in[at + 3];
                if (in[at] != 3 || length < 4) {
                    std::cerr << "not a TPKT stream" << std::endl;
                    return false;
                }
                if (held - at < length)
                    break;
                if (answered == run.count) {
                    std::cerr << "answer to a ping never sent" << std::endl;
                    return false;
                }
                int const judged = Judge(answered, in.data() + at, length);
                if (judged < 0)
                    return false;
                if (judged > 0)
                    latencies.push_back(std::chrono::duration<double, std::micro>(now - sentAt[answered++]).count());
                at += length;
            }
            std::memmove(in.data(), in.data() + at, held - at);
            held -= at;
            if (answered == run.count) {
                long long const cpuAfter = cpuBefore >= 0 ? cpuNs(peerPid) : -1;
                PrintRun(run, std::chrono::duration<double>(now - start).count(), latencies,
                         cpuAfter >= 0 ? (cpuAfter - cpuBefore) / 1000.0 / run.count : -1);
                break;
            }
            unsigned const more = std::min(answered - before, run.count - sent);
            if (more > 0 && !Send(more))
                return false;
        }
        return true;
    }

    bool echo;
    int peerPid;
    int fd = -1;
    Frames pings;
    Frames answers;
    std::vector<unsigned char> out;
    std::vector<Clock::time_point> sentAt;
    unsigned sent = 0;
};

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    bool const light = argc > first && std::strcmp(argv[first], "--light") == 0;
    first += light;
    bool const echo = argc > first && std::strcmp(argv[first], "--echo") == 0;
    bool const slots = !light && !echo && argc > first && std::strcmp(argv[first], "slots") == 0;
    first += echo || slots;
    std::string const address = argc > first ? argv[first] : "127.0.0.1:20001";
    unsigned const count = argc > first + 1 ? static_cast<unsigned>(std::strtoul(argv[first + 1], nullptr, 10))
                                            : (slots ? 1000000 : 200000);
    int const pid = (slots || light) && argc > first + 2 ? std::atoi(argv[first + 2]) : 0;
    if (count == 0 || argc > first + (slots || light ? 3 : 2)) {
        std::cerr << "usage: ctrl_load [--echo] [address:port] [pings per run]\n"
                     "       ctrl_load --light [--echo] [address:port] [pings per run] [peer pid]\n"
                     "       ctrl_load slots [address:port] [commands per run] [server pid]"
                  << std::endl;
        return 2;
    }
    // Every slot run starts from an empty table and leaves one.
    unsigned const whole = std::max(1u, count / SlotChurn::roundCommands) * SlotChurn::roundCommands;
    std::vector<Run> const runs = slots ? std::vector<Run>{
                                              {"slot churn, window 64", Load::Slots, 64, whole},
                                              {"slot churn, window 256", Load::Slots, 256, whole},
                                          }
                                        : std::vector<Run>{
                                              {"pipelined, window 64", Load::Pings, 64, count},
                                              {"pipelined, window 8", Load::Pings, 8, count},
                                              {"one at a time", Load::Pings, 1, std::max(1u, count / 4)},
                                          };
    std::printf("controller load on %s%s%s\n", address.c_str(), echo ? " (bare TPKT echo)" : "",
                light ? ", light client" : "");
    std::fflush(stdout);
    if (light)
        return LightClient(echo, pid).Go(address, runs) ? 0 : 1;
    DropLoopFarewell quiet; // the client's loop says goodbye when its runs are over
    // The connector announces its connection on std::cout; the results go out with printf.
    struct Discard : std::streambuf {
        int overflow(int c) override { return traits_type::not_eof(c); }
    } discard;
    std::streambuf* const out = std::cout.rdbuf(&discard);
    bool const ok = LoadClient(address, runs, echo, pid).Go();
    std::cout.rdbuf(out);
    return ok ? 0 : 1;
}
