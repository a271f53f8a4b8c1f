// The login-request relay inside the server's loop: the modem factory's listener on 127.0.0.1
// port 52000 (in a network namespace of the test's own), connections from test peers playing
// the login program, modem slots made through the slot table on the simulated modem control
// device, and a controller server of the test's own that sees the slots' signals.
//
// Covered: records routed by session to the slot whose modem number matches, reported as
// `modemProceeding`; the activation's accept and address records, byte for byte; records in one
// segment and in pieces; the length checks that end a connection; answers only to the open
// connection that last delivered a record of the session; a peer whose socket belongs to
// another user refused; answers queued (bounded) for a peer that does not read.

#include "tests/runtime/loop_pass.h"
#include "tests/slots/bus_slots_support.h"
#include "tests/support/login_records.h"

#include "slots/dsp_modem.h"
#include "slots/login_relay.h"
#include "slots/modem.h"

#include "runtime/multiplexer.h"
#include "runtime/timer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace bustest;

// ---- a loopback of the test's own, so that port 52000 is ours whatever else runs here

std::string enterNetworkNamespace()
{
    // The namespace is entered once per process, because the static is set by a lambda on the
    // first call; every later call returns the same outcome, which is empty on success and a
    // reason otherwise. Only root may unshare a network namespace, so anyone else gets "not root"
    // without trying.
    static std::string const outcome = []() -> std::string {
        if (::geteuid() != 0)
            return "not root";
        if (::unshare(CLONE_NEWNET) != 0)
            return std::string("unshare: ") + std::strerror(errno);
        Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ifreq request{};
        // `request` is value-initialised and at most IFNAMSIZ-1 bytes are copied, so the name
        // always stays terminated.
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        if (!s.is_valid() || ::ioctl(s.lowlevel_fd(), SIOCGIFFLAGS, &request) != 0)
            return std::string("loopback: ") + std::strerror(errno);
        // This is read-modify-write: the flags fetched by SIOCGIFFLAGS are kept, and only IFF_UP
        // is added before they are set back.
        request.ifr_flags |= IFF_UP;
        if (::ioctl(s.lowlevel_fd(), SIOCSIFFLAGS, &request) != 0)
            return std::string("loopback up: ") + std::strerror(errno);
        return "";
    }();
    return outcome;
}

// Only the exact value "true" counts; an unset variable or any other value gives false.
bool inCI()
{
    char const* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// ---- records as the login program writes them

using namespace loginrecords;

// ---- a login program

class Peer {
public:
    // Connects to the relay; the socket belongs to `owner` (the test's user when -1).
    explicit Peer(int owner = -1, int receiveBuffer = 0)
    {
        // The effective uid is switched only around socket(), so the new socket records `owner` as
        // its user. The relay's owner check is what the refusal test exercises. Switching back to
        // 0 assumes root, which entering the namespace already required.
        if (owner >= 0) {
            EXPECT_EQ(0, ::seteuid(static_cast<uid_t>(owner)));
        }
        fd = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (owner >= 0) {
            EXPECT_EQ(0, ::seteuid(0));
        }
        // A small receive buffer fills sooner, so the relay's writes back up and it has to queue;
        // the two slow-peer tests rely on this.
        if (receiveBuffer > 0)
            ::setsockopt(fd.lowlevel_fd(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        INet4::Addr relay(std::string("127.0.0.1:52000"));
        // The connect blocks. The socket is made nonblocking only afterwards, so that Read returns
        // once nothing more has arrived instead of waiting.
        EXPECT_EQ(0, ::connect(fd.lowlevel_fd(), relay, relay.size())) << std::strerror(errno);
        EXPECT_TRUE(fd.NonBlock());
    }

    void Send(std::string const& bytes)
    {
        // MSG_NOSIGNAL turns a send on a connection the relay already closed into an error return
        // instead of SIGPIPE. The whole-size check assumes each test's bytes go out in one call.
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::send(fd.lowlevel_fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL));
    }

    // Everything that has arrived.
    std::string Read()
    {
        std::string got;
        char chunk[4096];
        ssize_t n;
        // The loop stops on 0, which means the relay closed, or on -1, which is EAGAIN when
        // nothing is left or any other error. `closed` is sticky, so a later Read that gets -1
        // does not clear it.
        while ((n = ::read(fd.lowlevel_fd(), chunk, sizeof chunk)) > 0)
            got.append(chunk, static_cast<std::size_t>(n));
        closed = closed || n == 0;
        return got;
    }

    // True once the relay has closed the connection (what it sent before is dropped).
    bool Closed()
    {
        // Whatever has arrived is drained and discarded; only the end-of-stream flag matters here.
        Read();
        return closed;
    }

    void Close() { fd.close(); }

    Fd fd;
    bool closed = false;
};

// ---- the fixture

class LoginRelayTest : public BusSlotsTest {
protected:
    // When the namespace is unavailable, the suite setup returns early and leaves `factory` null.
    // SetUp then skips or fails each test, and TearDown sees null and does nothing. The captures
    // only silence output while the factory instance is obtained.
    static void SetUpTestSuite()
    {
        if (!enterNetworkNamespace().empty())
            return;
        BusSlotsTest::SetUpTestSuite();
        Capture quiet(std::clog);
        Capture quietErr(std::cerr);
        factory = ModemFactory::instance();
    }

    void SetUp() override
    {
        // In CI a missing namespace fails the test instead of skipping it, so the relay tests
        // cannot silently stop running there.
        std::string const why = enterNetworkNamespace();
        if (!why.empty()) {
            if (inCI())
                FAIL() << "no network namespace of our own: " << why;
            GTEST_SKIP() << "no network namespace of our own: " << why;
        }
        BusSlotsTest::SetUp();
        // A fresh capture of clog and cerr is taken for each test; the tests search these texts
        // for the relay's lines.
        log = std::make_unique<Capture>(std::clog);
        err = std::make_unique<Capture>(std::cerr);
    }

    void TearDown() override
    {
        // A null factory means the suite setup returned early, and there is nothing of ours to
        // tear down.
        if (!factory)
            return;
        // Closing every peer and then pumping until the factory has dropped every connection means
        // no client outlives the test. After the base teardown, no modem may remain either.
        for (auto& p : peers)
            p->Close();
        Pump([] { return factory->authClients().empty(); });
        EXPECT_TRUE(factory->authClients().empty());
        peers.clear();
        err.reset();
        log.reset();
        BusSlotsTest::TearDown();
        EXPECT_TRUE(factory->modems().empty());
    }

    // Loop passes until `done` holds (at most a few hundred of them).
    static bool Pump(std::function<bool()> const& done)
    {
        // This runs at most 200 passes of runLoopFor(1). `done` is checked once more after the
        // last pass, so a condition met by that pass still counts.
        for (int i = 0; i < 200; ++i) {
            if (done())
                return true;
            runLoopFor(1);
        }
        return done();
    }

    // A login program connected and accepted.
    Peer& Connect(int owner = -1, int receiveBuffer = 0)
    {
        // Counting first makes the wait end on this peer's acceptance, not on clients already
        // there. The vector holds unique_ptrs, so the returned reference stays valid when it
        // grows.
        std::size_t const before = factory->authClients().size();
        peers.push_back(std::make_unique<Peer>(owner, receiveBuffer));
        EXPECT_TRUE(Pump([&] { return factory->authClients().size() > before; }));
        return *peers.back();
    }

    // A DSP modem slot under number `slot`, started on a modem of the simulated driver (as a
    // fax call the driver originates itself, so no child program runs): its session id.
    int StartedModem(int slot)
    {
        // The slot is created as an originating fax modem with empty cid and cdid. The first
        // answer line must be the slot's answer followed by ", success".
        Strings const created = Command(slot, [](LGCP::Command::Ref c) {
            TERM::ModemParams::Ref p = c.select_create().select_modem();
            p.set_cid("");
            p.set_cdid("");
            p.set_originate();
            p.set_fax();
        });
        EXPECT_EQ(Answer(slot) + ", success", created.empty() ? "" : created.front());
        // If the slot is not a DspModemSlot, -1 comes back, and the callers' assertions on the
        // session id catch it.
        auto* modem = dynamic_cast<DspModemSlot*>(At(slot));
        if (!modem)
            return -1;
        // Only after InitModem does the slot carry the modem id that login records name as their
        // session.
        modem->InitModem();
        Out(); // the stream reports
        // The relay routes records by this value; in the routing test the first two started modems
        // carry 0 and 1.
        return modem->modem_id();
    }

    // An unstarted modem slot: its session id is -1.
    void IdleModem(int slot)
    {
        // This has no originate or fax flags and no InitModem, so the slot keeps session id -1,
        // the same value as a connection that has delivered nothing.
        Command(slot, [](LGCP::Command::Ref c) {
            TERM::ModemParams::Ref p = c.select_create().select_modem();
            p.set_cid("");
            p.set_cdid("");
        });
    }

    Strings ActivateModem(int slot, std::string const& remote = "10.1.2.3", int mtu = 1500)
    {
        return Command(slot, [=](LGCP::Command::Ref c) {
            TERM::ModemUserParameters::Ref u = c.select_activate().select_modem();
            u.set_remoteAddr(remote);
            u.set_netmask("255.255.255.0");
            u.set_gateway("10.1.2.1");
            u.set_dns("10.1.2.53");
            u.set_mtu(mtu);
        });
    }

    // The modemProceeding signals that came out, in value notation; other messages described.
    Strings Proceedings()
    {
        Strings out;
        // Each call takes the frames seen so far, which is why several tests accumulate across
        // passes. Undecodable frames are kept as a marker, so the counts still include them.
        for (std::string const& body : link->Frames()) {
            LGCP::Message m;
            if (!ctrltest::decode(body, m)) {
                out.push_back("undecodable");
                continue;
            }
            LGCP::PDU::ConstRef pdu = m.get_pdu();
            if (pdu.signal_isSelected() && pdu.get_signal().modemProceeding_isSelected()) {
                std::ostringstream os;
                // Signals other than modemProceeding are described rather than dropped, so any
                // unexpected message shows up in a failed comparison.
                os << "slot " << m.get_slot().getValue() << " " << pdu.get_signal().get_modemProceeding();
                out.push_back(os.str());
            } else {
                out.push_back(describe(m));
            }
        }
        return out;
    }

    // The value notation of a proceeding, on one line with single blanks.
    static std::string Flat(std::string const& text)
    {
        // Tabs and newlines become blanks, and runs of blanks collapse to one. For example "a\n\t
        // b" gives 'a', then a blank from '\n'; the blank from '\t' and the real blank are
        // skipped, and 'b' follows, giving "a b".
        std::string out;
        for (char c : text) {
            if (c == '\n' || c == '\t')
                c = ' ';
            if (c == ' ' && !out.empty() && out.back() == ' ')
                continue;
            out += c;
        }
        return out;
    }

    // This is shared by every test of the suite and set once in SetUpTestSuite; it stays null when
    // the namespace could not be entered.
    static inline ModemFactory* factory = nullptr;
    // Peers are held by pointer, so references handed out by Connect survive later push_backs.
    std::vector<std::unique_ptr<Peer>> peers;
    std::unique_ptr<Capture> log;
    std::unique_ptr<Capture> err;
};

// ---------------------------------------------------------------- listener and accept

TEST_F(LoginRelayTest, TheListenerAcceptsALoginProgramOfTheServersUser)
{
    EXPECT_TRUE(factory->isListening());
    Peer& p = Connect();
    ASSERT_EQ(1u, factory->authClients().size());
    AuthClient const* client = factory->authClients().front();
    // A freshly accepted connection has session -1 and owns none until it delivers a record.
    EXPECT_EQ(-1, client->GetSessionId());
    EXPECT_FALSE(client->OwnsSession());
    INet4::Addr mine;
    socklen_t size = mine.size();
    // The relay must record the peer's own end of the connection, which getsockname reports here.
    ASSERT_EQ(0, ::getsockname(p.fd.lowlevel_fd(), mine, &size));
    EXPECT_EQ(mine, client->GetAddr());
    EXPECT_NE(std::string::npos, err->str().find("incoming auth connection from " + mine.GetString())) << err->str();
}

TEST_F(LoginRelayTest, APeerWhoseSocketBelongsToAnotherUserIsRefused)
{
    // The socket is created under uid 65534 through seteuid. Connect is not used because it would
    // wait for an acceptance that must never come.
    peers.push_back(std::make_unique<Peer>(65534));
    Peer& p = *peers.back();
    EXPECT_TRUE(Pump([&] { return p.Closed(); }));
    EXPECT_TRUE(factory->authClients().empty());
    EXPECT_NE(std::string::npos, err->str().find("refused: its socket belongs to uid 65534")) << err->str();
}

TEST_F(LoginRelayTest, APeerGoneBeforeItIsAcceptedIsNotServed)
{
    // Connected and closed before the loop comes to it: its socket no longer vouches for it.
    {
        // Leaving the block destroys the peer and closes its socket before any loop pass runs. The
        // factory then finds a connection whose socket owner it cannot determine.
        Peer gone;
        gone.Send(authRequest(0, "mallory", "x"));
    }
    // The result is not asserted; if the line never comes, the EXPECT on err below reports it.
    Pump([&] { return err->str().find("refused") != std::string::npos; });
    EXPECT_TRUE(factory->authClients().empty());
    EXPECT_NE(std::string::npos, err->str().find("refused: the owner of its socket is unknown")) << err->str();
}

// ---------------------------------------------------------------- routing and reports

TEST_F(LoginRelayTest, AnAuthRequestReachesTheSlotOfItsSessionAsModemProceeding)
{
    int const first = StartedModem(10);
    int const second = StartedModem(11);
    // Both assertions require the first two modems started in this test to get ids 0 and 1; the
    // record below is addressed to the second.
    ASSERT_EQ(0, first);
    ASSERT_EQ(1, second);
    Peer& p = Connect();
    p.Send(authRequest(second, "alice", "s3cret"));
    // The wait is on the client taking the session. After that, exactly one proceeding must have
    // come out, and it must be for slot 11, not slot 10.
    ASSERT_TRUE(Pump([&] { return factory->authClients().front()->GetSessionId() == second; }));
    Strings const got = Proceedings();
    ASSERT_EQ(1u, got.size());
    // Flat keeps the expectation on one line however the value notation breaks its output.
    EXPECT_EQ("slot 11 auth : { username \"alice\", password \"s3cret\" }", Flat(got[0]));
    EXPECT_TRUE(factory->authClients().front()->OwnsSession());
    Destroy(10);
    Destroy(11);
}

TEST_F(LoginRelayTest, FullLengthFieldsAreTakenWholeWithoutRunningIntoEachOther)
{
    int const session = StartedModem(12);
    Peer& p = Connect();
    // Both fields are 64 characters long. The expectation checks that each comes out whole and
    // that neither runs into the other.
    p.Send(authRequest(session, std::string(64, 'u'), std::string(64, 'p')));
    Strings got;
    ASSERT_TRUE(Pump([&] { return !(got = Proceedings()).empty(); }));
    EXPECT_EQ("slot 12 auth : { username \"" + std::string(64, 'u') + "\", password \"" + std::string(64, 'p') +
                  "\" }",
              Flat(got[0]));
}

TEST_F(LoginRelayTest, AccountingIsReportedWithItsWordPairsAndTimeHighZero)
{
    int const session = StartedModem(13);
    Peer& p = Connect();
    // The nine words pair up high first: (1,2) gives octetsOut high 1 and low 2. 0x80000000 is
    // packetsIn's low word and prints as -2147483648 as a signed 32-bit value. The single time
    // word 90 becomes the low word, with high 0.
    p.Send(accounting(session, {1, 2, 3, 4, 5, 6, 7, 0x80000000u, 90}));
    Strings got;
    // Proceedings takes the frames on each call, so they are collected across the passes until one
    // appears.
    ASSERT_TRUE(Pump([&] {
        Strings const more = Proceedings();
        got.insert(got.end(), more.begin(), more.end());
        return !got.empty();
    }));
    EXPECT_EQ("slot 13 acct : { octetsOut { low 2, high 1 }, octetsIn { low 4, high 3 }, "
              "packetsOut { low 6, high 5 }, packetsIn { low -2147483648, high 7 }, time { low 90, high 0 } }",
              Flat(got[0]));
    Destroy(13);
}

TEST_F(LoginRelayTest, ARecordForAnUnknownSessionIsLoggedAndTheConnectionStays)
{
    Peer& p = Connect();
    // -5 as an unsigned 32-bit word is 4294967291 (2^32 - 5), which is the number the log line
    // shows.
    p.Send(authRequest(-5, "x", "y"));
    ASSERT_TRUE(Pump([&] { return err->str().find("unknown session") != std::string::npos; }));
    EXPECT_NE(std::string::npos, err->str().find("receive auth request for unknown session 4294967291"));
    EXPECT_FALSE(p.Closed());
    EXPECT_EQ(1u, factory->authClients().size());
}

// `name` becomes the test's name suffix; `type` and `length` build the record, and `line` is the
// cerr text expected for it.
struct Ignored {
    char const* name;
    std::uint32_t type;
    std::uint32_t length;
    char const* line;
};

class LoginRelayIgnored : public LoginRelayTest, public ::testing::WithParamInterface<Ignored> {};

TEST_P(LoginRelayIgnored, RecordsTheServerDoesNotTakeAreLoggedAndDropped)
{
    int const session = StartedModem(14);
    Peer& p = Connect();
    // Each record is built with the started modem's session, so a report would be possible if the
    // relay took the record. The expectation is that it only logs and keeps the connection.
    p.Send(record(GetParam().length, GetParam().type, session));
    ASSERT_TRUE(Pump([&] { return err->str().find(GetParam().line) != std::string::npos; })) << err->str();
    EXPECT_TRUE(Proceedings().empty());
    EXPECT_FALSE(p.Closed());
    Destroy(14);
}

// Types 2 and 3 with lengths 16 and 36 are the accept and address records the relay itself sends
// in its answer; arriving from a peer, they are ignored. Length 512 is the largest accepted, since
// 513 ends a connection.
INSTANTIATE_TEST_SUITE_P(Types, LoginRelayIgnored,
                         ::testing::Values(Ignored{"accept", 2, 16, "auth accept, ignored."},
                                           Ignored{"address", 3, 36, "auth ip, ignored."},
                                           Ignored{"unknown", 0x1F, 20, "unknown request from portslave: 0x1f"},
                                           Ignored{"unknown_of_the_greatest_length", 9, 512,
                                                   "unknown request from portslave: 0x9"}),
                         [](::testing::TestParamInfo<Ignored> const& info) { return std::string(info.param.name); });

TEST_F(LoginRelayTest, TwoRecordsInOneSegmentAreBothReportedInOnePass)
{
    int const session = StartedModem(15);
    Peer& p = Connect();
    // Both records go out in one send, and a single loop pass must report both. The relay has to
    // keep parsing what is buffered after the first record.
    p.Send(authRequest(session, "one", "1") + authRequest(session, "two", "2"));
    runLoopFor(1);
    Strings const got = Proceedings();
    ASSERT_EQ(2u, got.size());
    EXPECT_NE(std::string::npos, got[0].find("\"one\""));
    EXPECT_NE(std::string::npos, got[1].find("\"two\""));
    Destroy(15);
}

TEST_F(LoginRelayTest, ARecordInThreePiecesIsReportedOnceAfterTheLast)
{
    int const session = StartedModem(16);
    Peer& p = Connect();
    std::string const whole = authRequest(session, "pieces", "pw");
    // The 140-byte record arrives as bytes 0-2, which is less than its length word, then 2-72,
    // which ends mid-record, then 72-140. Before each send nothing may have been reported yet.
    for (auto [from, size] : {std::pair<std::size_t, std::size_t>{0, 2}, {2, 70}, {72, 68}}) {
        EXPECT_TRUE(Proceedings().empty());
        p.Send(whole.substr(from, size));
        // A predicate that never holds makes Pump run all 200 passes.
        Pump([] { return false; }); // a few passes
    }
    Strings const got = Proceedings();
    ASSERT_EQ(1u, got.size());
    EXPECT_NE(std::string::npos, got[0].find("\"pieces\""));
    Destroy(16);
}

// ---------------------------------------------------------------- lengths that end a connection

struct Lie {
    char const* name;
    std::string bytes;
    char const* line;
};

class LoginRelayLie : public LoginRelayTest, public ::testing::WithParamInterface<Lie> {};

TEST_P(LoginRelayLie, EndsTheConnectionWithoutAReport)
{
    // The started slot only gives the malformed records a live session to claim; they carry
    // session 0, not this id.
    int const session = StartedModem(17);
    (void)session;
    Peer& p = Connect();
    p.Send(GetParam().bytes);
    EXPECT_TRUE(Pump([&] { return p.Closed(); }));
    EXPECT_TRUE(Pump([] { return factory->authClients().empty(); }));
    EXPECT_TRUE(Proceedings().empty());
    EXPECT_NE(std::string::npos, err->str().find(GetParam().line)) << err->str();
    EXPECT_NE(std::string::npos, log->str().find("disconnected.")) << log->str();
    Destroy(17);
}

// word(513) is longer than 512, and word(3) is shorter than the length word itself. The third case
// follows a valid 16-byte accept with a length of 8 and one more word. Auth requests of 139 bytes,
// accounting of 68, accept of 20 and address of 32 are each refused by the size check for their
// type.
INSTANTIATE_TEST_SUITE_P(
    Lengths, LoginRelayLie,
    ::testing::Values(Lie{"longer_than_512", word(513), "bad record length: 513"},
                      Lie{"shorter_than_a_word", word(3), "bad record length: 3"},
                      // Too short to hold its type and session: it would be read with the words of
                      // the record before.
                      Lie{"without_type_and_session", record(16, 2, 0) + word(8) + word(1),
                          "bad record length: 8"},
                      Lie{"auth_request_of_139", record(139, 1, 0), "auth request, invalid size: 139"},
                      Lie{"accounting_of_68", record(68, 4, 0), "auth accounting, invalid size: 68"},
                      Lie{"accept_of_20", record(20, 2, 0), "auth accept, invalid size: 20"},
                      Lie{"address_of_32", record(32, 3, 0), "auth ip, invalid size: 32"}),
    [](::testing::TestParamInfo<Lie> const& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the answer

TEST_F(LoginRelayTest, ActivatingTheSlotSendsAcceptAndAddressToTheConnectionOfItsSession)
{
    int const session = StartedModem(20);
    ASSERT_GE(session, 0);
    Peer& p = Connect();
    p.Send(authRequest(session, "alice", "pw"));
    ASSERT_TRUE(Pump([&] { return !Proceedings().empty(); }));

    Strings const answer = ActivateModem(20, "10.1.2.3", 1500);
    EXPECT_EQ(Strings{Answer(20) + ", success"}, answer);
    std::string got;
    // Two records make 52 bytes: a 16-byte accept and a 36-byte address record.
    ASSERT_TRUE(Pump([&] { return (got += p.Read()).size() >= 52; }));
    std::string const s = hex(word(static_cast<std::uint32_t>(session)));
    EXPECT_EQ("10 00 00 00 02 00 00 00 " + s + " 01 00 00 00 "
              "24 00 00 00 03 00 00 00 " + s + " 00 00 00 00 "
              "0A 01 02 03 FF FF FF 00 0A 01 02 01 0A 01 02 35 DC 05 00 00",
              hex(got));
    Destroy(20);
}

TEST_F(LoginRelayTest, AnAddressThatDoesNotConvertGoesOutAsAllOnes)
{
    int const session = StartedModem(21);
    Peer& p = Connect();
    p.Send(authRequest(session, "bob", "pw"));
    ASSERT_TRUE(Pump([&] { return !Proceedings().empty(); }));
    ActivateModem(21, "not.an.address", 576);
    std::string got;
    ASSERT_TRUE(Pump([&] { return (got += p.Read()).size() >= 52; }));
    // Offset 32 is the second record's start (16) plus its 16-byte header, which is where the
    // remote address sits.
    EXPECT_EQ("FF FF FF FF", hex(got.substr(16 + 16, 4)));
    // Offset 48 is the mtu: 576 = 0x240, which goes out as 40 02 00 00.
    EXPECT_EQ("40 02 00 00", hex(got.substr(16 + 32, 4)));
    Destroy(21);
}

TEST_F(LoginRelayTest, ActivationWithoutModemParametersIsRefused)
{
    StartedModem(22);
    // Without the modem alternative the activation is refused with "error unsupported", and the
    // relay is never involved.
    Strings const answer = Activate(22); // the `empty` alternative
    ASSERT_EQ(1u, answer.size());
    EXPECT_NE(std::string::npos, answer[0].find("error unsupported")) << answer[0];
    EXPECT_NE(std::string::npos, err->str().find("modem's activation requests parameter."));
    Destroy(22);
}

TEST_F(LoginRelayTest, AnAnswerNoConnectionAwaitsIsLoggedTwiceAndTheActivateSucceeds)
{
    int const session = StartedModem(23);
    Peer& idle = Connect(); // has delivered nothing
    // The activation succeeds even though no connection holds the session; the failure only shows
    // in the log.
    EXPECT_EQ(Strings{Answer(23) + ", success"}, ActivateModem(23));
    std::string const line = "send error: unknown auth " + std::to_string(session) + " session.";
    std::string const logged = log->str();
    std::size_t const first = logged.find(line);
    ASSERT_NE(std::string::npos, first) << logged;
    // A second occurrence is searched for past the first, because the line must be logged twice,
    // not once.
    EXPECT_NE(std::string::npos, logged.find(line, first + 1));
    Pump([] { return false; });
    EXPECT_EQ("", idle.Read());
    Destroy(23);
}

TEST_F(LoginRelayTest, AFreshConnectionNeverGetsTheAnswerOfAnUnstartedModem)
{
    // An unstarted modem's session id is -1, and so is that of a connection that has delivered
    // nothing: that connection still must not get another call's addresses.
    IdleModem(24);
    Peer& fresh = Connect();
    EXPECT_EQ(Strings{Answer(24) + ", success"}, ActivateModem(24));
    Pump([] { return false; });
    EXPECT_EQ("", fresh.Read());
    EXPECT_NE(std::string::npos, log->str().find("send error: unknown auth -1 session."));
    Destroy(24);
}

TEST_F(LoginRelayTest, TheAnswerGoesToTheConnectionThatLastDeliveredTheSession)
{
    int const session = StartedModem(25);
    Peer& older = Connect();
    Peer& newer = Connect();
    older.Send(authRequest(session, "first", "pw"));
    ASSERT_TRUE(Pump([&] { return Proceedings().size() == 1; }));
    newer.Send(authRequest(session, "second", "pw"));
    // The count stays at one because the earlier call took the first report. This one is the
    // "second" record, which makes the newer connection the session's last deliverer.
    ASSERT_TRUE(Pump([&] { return Proceedings().size() == 1; }));

    ActivateModem(25);
    std::string got;
    ASSERT_TRUE(Pump([&] { return (got += newer.Read()).size() >= 52; }));
    // Exactly 52 bytes arrive, so the newer connection gets one answer, not a copy meant for the
    // older one.
    EXPECT_EQ(52u, got.size());
    EXPECT_EQ("", older.Read());
}

TEST_F(LoginRelayTest, WhenTheLastDelivererHasGoneNobodyGetsTheAnswer)
{
    int const session = StartedModem(26);
    Peer& older = Connect();
    Peer& newer = Connect();
    older.Send(authRequest(session, "first", "pw"));
    ASSERT_TRUE(Pump([&] { return Proceedings().size() == 1; }));
    newer.Send(authRequest(session, "second", "pw"));
    ASSERT_TRUE(Pump([&] { return Proceedings().size() == 1; }));
    // The newer connection closes; once the factory is down to one client, only the older
    // connection, which is not the last deliverer, remains.
    newer.Close();
    ASSERT_TRUE(Pump([] { return factory->authClients().size() == 1; }));

    ActivateModem(26);
    Pump([] { return false; });
    EXPECT_EQ("", older.Read());
    // Only the prefix is searched, because the whole line's ending is not the point here.
    EXPECT_NE(std::string::npos, log->str().find("send error: unknown auth " + std::to_string(session)));
}

TEST_F(LoginRelayTest, AConnectionThatMovedToAnotherSessionNoLongerGetsTheFirstOnesAnswer)
{
    int const first = StartedModem(27);
    int const second = StartedModem(28);
    Peer& p = Connect();
    p.Send(authRequest(first, "a", "pw"));
    p.Send(authRequest(second, "b", "pw"));
    // Both records may arrive in one segment; waiting for the second session shows the connection
    // has moved. The Proceedings call that follows discards the two reports.
    ASSERT_TRUE(Pump([&] { return factory->authClients().front()->GetSessionId() == second; }));
    Proceedings();
    ActivateModem(27);
    Pump([] { return false; });
    EXPECT_EQ("", p.Read());
    ActivateModem(28);
    std::string got;
    ASSERT_TRUE(Pump([&] { return (got += p.Read()).size() >= 52; }));
    // Offset 8 is the session word of the accept record, which must carry the second session.
    EXPECT_EQ(hex(word(static_cast<std::uint32_t>(second))), hex(got.substr(8, 4)));
}

// ---------------------------------------------------------------- a peer that does not read

TEST_F(LoginRelayTest, AnswersAPeerCannotTakeNowAreQueuedAndArriveWholeInOrder)
{
    int const session = StartedModem(30);
    // The 2048-byte receive buffer makes the relay's writes back up after a few records.
    Peer& p = Connect(-1, 2048);
    p.Send(authRequest(session, "slow", "pw"));
    ASSERT_TRUE(Pump([&] { return factory->authClients().front()->OwnsSession(); }));
    AuthClient* client = factory->authClients().front();

    // Numbered records of the greatest length until the socket takes no more.
    std::string sent;
    int n = 0;
    // Records are sent until the client first has to queue. Each is of the greatest size and
    // carries a running number, so loss or reordering would change the bytes. The loop stops after
    // 100000 records at most.
    while (client->queuedBytes() == 0 && n < 100000) {
        attr r;
        r.setHeader(attr::maxSize, 0x55, session);
        r.setWord(12, static_cast<std::uint32_t>(n++));
        ASSERT_TRUE(client->Send(&r));
        // The expected stream is built from the same bytes the client was given, in the order they
        // were given.
        sent.append(reinterpret_cast<char const*>(r.bytes), attr::maxSize);
    }
    ASSERT_GT(client->queuedBytes(), 0u);
    ASSERT_TRUE(client->IsOpen());

    std::string got;
    // The peer drains as it goes, and the relay must flush the queue as the socket takes more,
    // until every byte sent has come out.
    ASSERT_TRUE(Pump([&] {
        got += p.Read();
        return got.size() >= sent.size();
    }));
    EXPECT_EQ(sent.size(), got.size());
    EXPECT_TRUE(got == sent) << "the answers arrived changed or out of order";
    // An empty queue after delivery shows that everything queued was written out.
    EXPECT_EQ(0u, client->queuedBytes());
    EXPECT_FALSE(p.Closed());
}

TEST_F(LoginRelayTest, APeerThatNeverReadsIsDroppedWhenItsQueueIsFull)
{
    int const session = StartedModem(31);
    Peer& p = Connect(-1, 2048);
    p.Send(authRequest(session, "stuck", "pw"));
    ASSERT_TRUE(Pump([&] { return factory->authClients().front()->OwnsSession(); }));
    AuthClient* client = factory->authClients().front();
    bool sent = true;
    // The loop goes until Send refuses. While it accepts, the queue may never grow past maxQueued.
    for (int n = 0; sent && n < 100000; ++n) {
        attr r;
        r.setHeader(attr::maxSize, 0x55, session);
        sent = client->Send(&r);
        if (sent) {
            EXPECT_LE(client->queuedBytes(), AuthClient::maxQueued);
        }
    }
    // The `client` pointer is not used after this point, because the failing send deleted the
    // client.
    EXPECT_FALSE(sent);
    // Deleted at the end of the send that closed it.
    EXPECT_TRUE(factory->authClients().empty());
    EXPECT_NE(std::string::npos, err->str().find("does not read its answers")) << err->str();
    EXPECT_TRUE(Pump([&] { return p.Closed(); }));
}

// ---------------------------------------------------------------- a failed accept

TEST_F(LoginRelayTest, AFailedAcceptIsReportedAndTheListenerStays)
{
    // Readable, but nothing to take when the factory comes to it: the accept fails.
    factory->OnSocketEvent(-1, POLLIN);
    // The factory's accept path logs this line when the accept fails, and the listener must stay
    // open for the Connect below.
    EXPECT_NE(std::string::npos, err->str().find("fail to set nonblock mode.")) << err->str();
    EXPECT_TRUE(factory->authClients().empty());
    EXPECT_TRUE(factory->isListening());
    Connect();
    EXPECT_EQ(1u, factory->authClients().size());
}

// With no descriptor left to take a waiting connection, the listener stays readable: it is left
// unpolled for a while, with one line each time, so the loop's clock keeps moving; once
// descriptors are free the connection is served.
TEST_F(LoginRelayTest, AnAcceptWithNoDescriptorLeftPausesTheListenerAndTheLoopDoesNotSpin)
{
    // The accept replacement always fails with EMFILE, so the waiting connection cannot be taken
    // and the listener stays readable.
    struct NoDescriptors {
        static int accept(int, sockaddr*, socklen_t*, int)
        {
            errno = EMFILE;
            return -1;
        }
    };
    ModemFactory::setAcceptFunction(&NoDescriptors::accept);
    peers.push_back(std::make_unique<Peer>());
    // A spinning loop would never let the clock move: stop it after a bounded number of passes.
    std::size_t const before = VirtualTime::waits.size();
    // The hook is called after each poll with the running count. Past 1000 polls it stops the
    // loop, so a spinning listener ends the run instead of hanging.
    VirtualTime::afterPoll = [before](std::size_t polls) {
        if (polls - before > 1000)
            multiplexer.terminate();
    };
    // With virtual time, 2000 ms only elapse when polls actually wait. The test wants the full
    // 2000 ms in fewer than 50 passes.
    uint32_t const start = VirtualTime::ms();
    runLoopFor(2000);
    uint32_t const elapsed = VirtualTime::ms() - start;
    std::size_t const passes = VirtualTime::waits.size() - before;
    // Both hooks are removed before any check, so the real accept takes the waiting connection in
    // the last step.
    VirtualTime::afterPoll = nullptr;
    ModemFactory::setAcceptFunction(nullptr);

    EXPECT_GE(elapsed, 2000u);
    EXPECT_LT(passes, 50u);
    std::string const lines = err->str();
    std::size_t count = 0;
    for (std::size_t at = lines.find("fail to set nonblock mode."); at != std::string::npos;
         at = lines.find("fail to set nonblock mode.", at + 1))
        ++count;
    EXPECT_GE(count, 1u);
    // With a 500 ms pause, 2000 ms allow the first failure plus about four more after each pause
    // runs out, so at most 5 lines.
    EXPECT_LE(count, 5u) << lines;
    EXPECT_NE(std::string::npos, lines.find("fail to set nonblock mode. (Too many open files; accepting again in "
                                            "500 ms)"))
        << lines;
    EXPECT_TRUE(factory->authClients().empty());

    // The listener is still paused from the last failure; once the pause has run out it is polled
    // again, and the real accept serves the waiting peer.
    runLoopFor(600); // the pause runs out
    EXPECT_TRUE(Pump([] { return factory->authClients().size() == 1; }));
}

} // namespace
