#ifndef TESTS_BOARD_SIM_SUPPORT_H
#define TESTS_BOARD_SIM_SUPPORT_H
// Helpers of the simulated board's tests: a board just switched on for every test, the loop on
// virtual time, and a model that notes every call it gets.

#include "board/device.h"
#include "board/sim/core.h"
#include "board/sim/model.h"
#include "board/record.h"
#include "runtime/event.h"
#include "runtime/multiplexer.h"
#include "runtime/timer.h"
#include "tests/runtime/virtual_time.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace simtest {

using Board::Sim::Channel;
using Board::Sim::Core;
using Board::Sim::RequestArg;

constexpr uint64_t kStartMs = 1700000000000; // November 2023

// Descriptors the process holds now.
inline int openDescriptors()
{
    int n = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (dir && ::readdir(dir))
        ++n;
    if (dir)
        ::closedir(dir);
    return n;
}

// Notes every call as "<what> <label>"; answers request `word` with `answer` (a value request)
// or by filling the record with `answer` as a 32-bit big-endian word, and takes every write.
class NotingModel : public Board::Sim::Model {
public:
    NotingModel(std::vector<std::string>& notes, Board::RequestWord word, int answer)
        : notes(notes), word(word), answer(answer)
    {
    }
    char const* name() const override { return "noting"; }
    int onOpen(Channel& ch) override
    {
        notes.push_back("open " + ch.label());
        return refuse;
    }
    void onClose(Channel& ch) override { notes.push_back("close " + ch.label()); }
    long onRequest(Channel& ch, Board::RequestWord w, RequestArg const& arg) override
    {
        notes.push_back("request " + ch.label());
        if (w != word)
            return -ENOTTY;
        if (!arg.isRecord)
            return answer + arg.value;
        Board::store32be(static_cast<uint8_t*>(arg.record), static_cast<uint32_t>(answer));
        return 0;
    }
    long onWrite(Channel& ch, uint8_t const* data, size_t length) override
    {
        notes.push_back("write " + ch.label() + " " + std::string(reinterpret_cast<char const*>(data), length));
        return static_cast<long>(length);
    }
    void inspect(std::ostream& out) const override { out << "answer " << answer << "\n"; }

    int refuse = 0;

private:
    std::vector<std::string>& notes;
    Board::RequestWord word;
    int answer;
};

// Runs a function when its timer fires.
struct At {
    std::function<void()> fn;
    Timer timer;
    explicit At(std::function<void()> f) : fn(std::move(f)) {}
    void fire() { fn(); }
    void in(unsigned ms) { timer.set(ms, &At::fire, this); }
};

// Every test starts on a board just switched on, with the loop on virtual time and a pipe
// for it to poll (so that an empty loop is no hang).
class SimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VirtualTime::install(kStartMs, &Board::poll);
        board().reset();
        int fds[2];
        ASSERT_EQ(0, ::pipe2(fds, O_CLOEXEC | O_NONBLOCK));
        idleWrite = Fd(fds[1]);
        idle.Schedule(Fd(fds[0]), POLLIN);
    }
    void TearDown() override
    {
        idle.Release();
        board().reset();
        VirtualTime::uninstall();
    }

    static Core& board() { return Core::instance(); }

    // Runs the loop for ms of virtual time.
    void runFor(unsigned ms, bool watchdog = false)
    {
        At stop([] { multiplexer.terminate(); });
        stop.in(ms);
        multiplexer.run(watchdog, true);
    }

    // The trace lines without their number and time stamp.
    static std::vector<std::string> traceWhat()
    {
        std::vector<std::string> out;
        for (std::string const& line : Core::instance().trace().lines()) {
            size_t const at = line.find(" wall=");
            out.push_back(line.substr(line.find(' ', at + 1) + 1));
        }
        return out;
    }

    Event idle;
    Fd idleWrite;
};

} // namespace simtest

#endif
