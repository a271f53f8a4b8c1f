#ifndef TESTS_APP_SLOT_E2E_H
#define TESTS_APP_SLOT_E2E_H
// What the end-to-end slot tests share: the slot commands a controller sends, the signals it
// gets described with their stream channel, and a fixture with the server program started, the
// simulated board's control socket and one controller connected.

#include "tests/support/board_client.h"
#include "tests/support/controller_client.h"
#include "tests/support/controller_messages.h"
#include "tests/support/e2e_launcher.h"
#include "tests/support/slot_commands.h"

#include "messages/TERM.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace slote2e {

using testsupport::Build;

// ---- the commands

using testsupport::createBri;
using testsupport::createTrunk;

struct Bus {
    unsigned bus;
    unsigned channel;
};

inline Build createMap(std::optional<Bus> tx, std::optional<Bus> rx)
{
    return [=](LGCP::Command::Ref c) {
        LGCP::MapParams::Ref p = c.select_create().select_map();
        if (tx) {
            p.set_transmitter().set_bus(tx->bus);
            p.ref_transmitter().set_channel(tx->channel);
        }
        if (rx) {
            p.set_receiver().set_bus(rx->bus);
            p.ref_receiver().set_channel(rx->channel);
        }
    };
}

inline Build createExt(int tx, int rx)
{
    return [=](LGCP::Command::Ref c) {
        LGCP::ExtParams::Ref p = c.select_create().select_ext();
        p.set_transmitter(tx);
        p.set_receiver(rx);
    };
}

inline Build createEcho(int bus, int channel)
{
    return [=](LGCP::Command::Ref c) {
        LGCP::EchoParams::Ref p = c.select_create().select_echo();
        p.set_bus(bus);
        p.set_channel(channel);
    };
}

inline Build connectTo(unsigned peer)
{
    return [=](LGCP::Command::Ref c) { c.select_connect(peer); };
}

inline void disconnect(LGCP::Command::Ref c)
{
    c.select_disconnect();
}

inline void destroy(LGCP::Command::Ref c)
{
    c.select_destroy();
}

inline void activate(LGCP::Command::Ref c)
{
    c.select_activate().select_empty();
}

inline void deactivate(LGCP::Command::Ref c)
{
    c.select_deactivate();
}

inline void query(LGCP::Command::Ref c)
{
    c.select_query();
}

inline void ping(LGCP::Command::Ref c)
{
    c.select_ping();
}

// ---- what comes back

using testsupport::describe;

// ---- the fixture

// The server program started (another one when a derived fixture's constructor names it in
// launcher.server.program), the board's control socket and a controller connected.
class SlotE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        E2E_REQUIRE_SANDBOX(launcher.sandbox);
        ASSERT_TRUE(launcher.Start());
        ASSERT_TRUE(board.Connect());
        ASSERT_TRUE(controller.Connect());
    }

    // The next signal, described; "nothing" when none comes.
    static std::string NextSignal(e2e::ControllerClient& c)
    {
        LGCP::Message m;
        return c.WaitSignal(m) ? describe(m) : "nothing";
    }
    std::string NextSignal() { return NextSignal(controller); }

    // A command on a slot, its answer summed up.
    std::string On(int slot, Build const& build) { return controller.Command(build, slot); }

    // The answer's end for a command that succeeded.
    static std::string Success(int slot) { return "slot " + std::to_string(slot) + ", success"; }

    // Nothing more has come for the controller: a ping is answered, and no signal before it.
    void ExpectNoSignal()
    {
        std::string const answer = controller.Command(ping);
        EXPECT_NE(std::string::npos, answer.find("no slot, success")) << answer;
        EXPECT_TRUE(controller.Signals().empty()) << describe(controller.Signals().front());
    }

    // The raw controller's line of the channel in the model's listing, empty when it has none.
    std::string ChannelLine(int channel)
    {
        std::string const key = " channel " + std::to_string(channel) + " ";
        for (std::string const& line : board.Command("mcc").lines)
            if (line.find(key) != std::string::npos)
                return line;
        return std::string();
    }

    // Connected to the line side of a raw controller channel; -1 on failure.
    int LineSide(int channel) { return LineSocket("mcc line " + std::to_string(channel)); }

    // Connected to the line socket the board's command hands out ("ok PATH"); -1 on failure.
    int LineSocket(std::string const& command)
    {
        e2e::BoardClient::Answer const a = board.Command(command);
        EXPECT_TRUE(a.ok) << a.status;
        if (!a.ok || a.status.size() < 4)
            return -1;
        std::string const path = a.status.substr(3);
        int const fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ADD_FAILURE() << "connect " << path;
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // What the switch puts on an output: "source 37", "constant 0xD5" or "off".
    std::string Output(int channel)
    {
        e2e::BoardClient::Answer const a = board.Command("output " + std::to_string(channel));
        std::string const prefix = "ok output " + std::to_string(channel) + " ";
        if (!a.ok || a.status.compare(0, prefix.size(), prefix) != 0)
            return "bad answer: " + a.status;
        return a.status.substr(prefix.size());
    }

    e2e::Launcher launcher;
    e2e::BoardClient board;
    e2e::ControllerClient controller;
};

} // namespace slote2e

#endif
