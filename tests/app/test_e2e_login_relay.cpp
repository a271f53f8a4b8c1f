// The server program on the simulated board with the test playing the login program: a PPP
// dial-in on a DSP modem slot (the stand-in pppd on "/dev/mdm<N>"), the user's authentication
// request sent to the relay on 127.0.0.1 port 52000 for session N, the controller's
// modemProceeding signal, the controller's activation of the slot, and the accept and address
// records read back; then accounting, and a server restarted while a connection of the previous
// one lingers on the relay's port.

#include "tests/app/slot_e2e.h"
#include "tests/support/controller_messages.h"
#include "tests/support/login_records.h"

#include "messages/BASE.h"
#include "messages/TERM.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace slote2e;

// ---- records as the login program writes them

using namespace loginrecords;

// ---- the login program's connection

class LoginProgram {
public:
    bool Connect()
    {
        sockaddr_in relay{};
        relay.sin_family = AF_INET;
        relay.sin_port = htons(52000);
        relay.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        fd = e2e::connectWithin(reinterpret_cast<sockaddr*>(&relay), sizeof relay, {ECONNREFUSED});
        return fd >= 0;
    }
    ~LoginProgram() { Close(); }

    void Close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    bool Send(std::string const& bytes)
    {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // Exactly n bytes, or what came before the deadline or the end of the connection.
    std::string Read(std::size_t n, int ms = e2e::kDeadlineMs)
    {
        std::string got;
        e2e::Clock::time_point const deadline = e2e::deadlineIn(ms);
        while (got.size() < n) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, e2e::remainingMs(deadline)) <= 0)
                break;
            char chunk[512];
            ssize_t const r = ::read(fd, chunk, std::min(sizeof chunk, n - got.size()));
            if (r <= 0)
                break;
            got.append(chunk, static_cast<std::size_t>(r));
        }
        return got;
    }

    int fd = -1;
};

// ---- the fixture

class LoginRelayE2E : public SlotE2E {
protected:
    void SetUp() override
    {
        SlotE2E::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        ASSERT_TRUE(e2e::installProgram(std::string(e2e::kStandinDir) + "/pppd", "/usr/local/sbin/pppd"));
        ASSERT_EQ(0, ::mkdir("/usr/local/etc/ppp", 0755));
        e2e::writeFile("/usr/local/etc/ppp/aoptions", "noauth\n");
    }

    e2e::ServerProcess& Server() { return launcher.server; }

    // A DSP modem slot answering a call, started by a connection to a trunk channel: its modem
    // number (the session id of its calls), read from the device pppd was given.
    int AnsweringModem(int slot, int trunkSlot)
    {
        EXPECT_EQ("slot " + std::to_string(trunkSlot) + ", success",
                  Tail(controller.Command(createTrunk(0, 1), trunkSlot)));
        EXPECT_EQ("slot " + std::to_string(slot) + ", success", Tail(controller.Command(
                                                                      [](LGCP::Command::Ref c) {
                                                                          TERM::ModemParams::Ref p =
                                                                              c.select_create().select_modem();
                                                                          p.set_cid("5551234");
                                                                          p.set_cdid("");
                                                                      },
                                                                      slot)));
        EXPECT_EQ("slot " + std::to_string(slot) + ", success", Tail(controller.Command(connectTo(trunkSlot), slot)));
        if (!Server().WaitFor(e2e::ServerProcess::Out, "pppd: link up"))
            return -1;
        std::string const& out = Server().Text(e2e::ServerProcess::Out);
        std::size_t const at = out.find("/dev/mdm");
        return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 8);
    }

    // "seq 3, slot 2, success" -> "slot 2, success".
    static std::string Tail(std::string const& answer)
    {
        std::size_t const at = answer.find("slot ");
        return at == std::string::npos ? answer : answer.substr(at);
    }

    // The next modemProceeding signal in value notation on one line, skipping stream reports;
    // "nothing" when none comes.
    std::string NextProceeding()
    {
        LGCP::Message m;
        while (controller.WaitSignal(m)) {
            LGCP::PDU::ConstRef pdu = m.get_pdu();
            if (!pdu.signal_isSelected() || !pdu.get_signal().modemProceeding_isSelected())
                continue;
            std::ostringstream os;
            os << "slot " << m.get_slot().getValue() << " " << pdu.get_signal().get_modemProceeding();
            std::string flat;
            for (char c : os.str()) {
                if (c == '\n' || c == '\t')
                    c = ' ';
                if (c == ' ' && !flat.empty() && flat.back() == ' ')
                    continue;
                flat += c;
            }
            return flat;
        }
        return "nothing";
    }

    // Closes the login program's connection and waits for the line the server writes when it
    // has deleted its end.
    bool CloseAndWaitGone(LoginProgram& login)
    {
        sockaddr_in local{};
        socklen_t size = sizeof local;
        if (::getsockname(login.fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
            return false;
        login.Close();
        return Server().WaitFor(e2e::ServerProcess::Err,
                                "auth client 127.0.0.1:" + std::to_string(ntohs(local.sin_port)) + " disconnected.");
    }
};

TEST_F(LoginRelayE2E, ALoginRequestIsRelayedToTheControllerAndItsAnswerBackToTheLoginProgram)
{
    int const session = AnsweringModem(2, 1);
    ASSERT_GE(session, 0) << Server().Text(e2e::ServerProcess::Out) << Server().Text(e2e::ServerProcess::Err);

    LoginProgram login;
    ASSERT_TRUE(login.Connect());
    ASSERT_TRUE(login.Send(authRequest(session, "alice", "s3cret")));
    EXPECT_EQ("slot 2 auth : { username \"alice\", password \"s3cret\" }", NextProceeding());

    std::string const answer = controller.Command(
        [](LGCP::Command::Ref c) {
            TERM::ModemUserParameters::Ref u = c.select_activate().select_modem();
            u.set_remoteAddr("192.168.7.20");
            u.set_netmask("255.255.255.0");
            u.set_gateway("192.168.7.1");
            u.set_dns("192.168.7.53");
            u.set_mtu(1492);
        },
        2);
    EXPECT_EQ("slot 2, success", Tail(answer));

    std::string const s = hex(word(static_cast<std::uint32_t>(session)));
    EXPECT_EQ("10 00 00 00 02 00 00 00 " + s + " 01 00 00 00 "
              "24 00 00 00 03 00 00 00 " + s + " 00 00 00 00 "
              "C0 A8 07 14 FF FF FF 00 C0 A8 07 01 C0 A8 07 35 D4 05 00 00",
              hex(login.Read(52)));

    // The call's accounting, later on the same connection.
    ASSERT_TRUE(login.Send(accounting(session, {0, 1000, 0, 2000, 0, 10, 0, 20, 300})));
    EXPECT_EQ("slot 2 acct : { octetsOut { low 1000, high 0 }, octetsIn { low 2000, high 0 }, "
              "packetsOut { low 10, high 0 }, packetsIn { low 20, high 0 }, time { low 300, high 0 } }",
              NextProceeding());

    EXPECT_TRUE(CloseAndWaitGone(login));
    EXPECT_EQ("slot 2, success", Tail(controller.Command(destroy, 2)));
    EXPECT_TRUE(launcher.Stop());
}

TEST_F(LoginRelayE2E, ALyingRecordEndsOnlyItsOwnConnection)
{
    int const session = AnsweringModem(2, 1);
    ASSERT_GE(session, 0);
    LoginProgram liar;
    LoginProgram honest;
    ASSERT_TRUE(liar.Connect());
    ASSERT_TRUE(honest.Connect());
    ASSERT_TRUE(liar.Send(record(139, 1, session)));
    EXPECT_EQ("", liar.Read(1)); // closed by the server, nothing sent
    EXPECT_TRUE(Server().WaitFor(e2e::ServerProcess::Err, "auth request, invalid size: 139"));
    ASSERT_TRUE(honest.Send(authRequest(session, "bob", "pw")));
    EXPECT_EQ("slot 2 auth : { username \"bob\", password \"pw\" }", NextProceeding());
    EXPECT_TRUE(CloseAndWaitGone(honest));
    EXPECT_TRUE(launcher.Stop());
}

TEST_F(LoginRelayE2E, ARestartedServerGetsTheRelayPortBackWhileAnOldConnectionLingers)
{
    LoginProgram login;
    ASSERT_TRUE(login.Connect());
    ASSERT_TRUE(Server().WaitFor(e2e::ServerProcess::Err, "incoming auth connection from"));
    // The server closes its end first, so its end of the connection lingers on port 52000.
    EXPECT_TRUE(launcher.Stop());
    EXPECT_EQ("", login.Read(1));

    e2e::ServerProcess again;
    again.Start({});
    ASSERT_TRUE(again.WaitFor(e2e::ServerProcess::Out, e2e::Launcher::StartLine()));
    LoginProgram next;
    ASSERT_TRUE(next.Connect());
    EXPECT_TRUE(again.WaitFor(e2e::ServerProcess::Err, "incoming auth connection from"))
        << again.Text(e2e::ServerProcess::Err);
    EXPECT_EQ(std::string::npos, again.Text(e2e::ServerProcess::Err).find("fail to bind auth socket"));
    next.Close();
    again.Signal(SIGTERM);
    EXPECT_EQ(0, again.WaitExit()) << again.Text(e2e::ServerProcess::Err);
}

} // namespace
