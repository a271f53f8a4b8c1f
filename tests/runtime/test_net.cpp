// Interface lists: which interfaces each mode selects, the 16-record limit, failures of the
// individual queries (on a scripted set of interfaces), and a look at the real machine.

#include "runtime/net.h"

#include "tests/support/param_names.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <set>
#include <string>
#include <vector>

namespace {

// One interface as the scripted ioctls report it.
struct Iface {
    std::string name;
    std::string confAddr;       // the address in the SIOCGIFCONF record
    // Stamped into the SIOCGIFCONF record's sa_family only; SIOCGIFADDR answers AF_INET whatever
    // this holds.
    int family = AF_INET;
    std::string addr;           // what SIOCGIFADDR answers; "" makes it fail
    // Returned by SIOCGIFFLAGS; the default up-and-running pair passes the name form's flag filter
    // unless a test changes it.
    short flags = IFF_UP | IFF_RUNNING;
    // Makes SIOCGIFFLAGS fail with ENODEV for this interface while its address query still
    // succeeds.
    bool flagsFail = false;
};

// The scripted machine: SIOCGIFCONF reports these records in vector order, and every expected list
// below relies on that order being kept.
std::vector<Iface> g_ifaces;
// Makes each SIOCGIFCONF call fail with EINVAL before any record is written.
bool g_confFails = false;

// Zeroes a sockaddr_in, stamps the family, parses the dotted text with inet_aton, then copies
// sizeof(sockaddr) bytes into the generic form that an ifreq holds.
sockaddr addressOf(std::string const& text, int family)
{
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = static_cast<sa_family_t>(family);
    ::inet_aton(text.c_str(), &sa.sin_addr);
    sockaddr out;
    std::memcpy(&out, &sa, sizeof out);
    return out;
}

// Exact, case-sensitive match, so "lo" and "LO" are separate entries; the pointer is into g_ifaces
// and goes stale if a test reassigns the vector.
Iface const* find(char const* name)
{
    for (Iface const& i : g_ifaces)
        if (i.name == name)
            return &i;
    return nullptr;
}

// Stands in for ioctl once installed with setIoctlFunction; the descriptor is ignored.
// Per-interface requests look the name up and fail with ENODEV when it is absent, and any request
// other than the three scripted ones fails with EINVAL.
int scriptedIoctl(int, unsigned long request, void* arg)
{
    if (request == SIOCGIFCONF) {
        if (g_confFails) {
            errno = EINVAL;
            return -1;
        }
        ifconf* conf = static_cast<ifconf*>(arg);
        // The caller states its buffer size in bytes and only whole ifreq records count, so a
        // 16-record buffer facing 17 interfaces receives the first 16, which the limit test
        // depends on.
        size_t const room = static_cast<size_t>(conf->ifc_len) / sizeof(ifreq);
        size_t const n = std::min(room, g_ifaces.size());
        for (size_t k = 0; k < n; ++k) {
            ifreq& r = conf->ifc_req[k];
            std::memset(&r, 0, sizeof r);
            // The memset plus copying at most IFNAMSIZ-1 characters keeps the name NUL-terminated.
            std::strncpy(r.ifr_name, g_ifaces[k].name.c_str(), IFNAMSIZ - 1);
            r.ifr_addr = addressOf(g_ifaces[k].confAddr, g_ifaces[k].family);
        }
        // Reports back the bytes actually written, so the caller can count the records it got.
        conf->ifc_len = static_cast<int>(n * sizeof(ifreq));
        return 0;
    }
    ifreq* r = static_cast<ifreq*>(arg);
    Iface const* i = find(r->ifr_name);
    if (!i) {
        errno = ENODEV;
        return -1;
    }
    if (request == SIOCGIFADDR) {
        if (i->addr.empty()) {
            errno = EADDRNOTAVAIL;
            return -1;
        }
        // Answers with addr, which may differ from confAddr, so a test can tell which of the two
        // ends up in the list.
        r->ifr_addr = addressOf(i->addr, AF_INET);
        return 0;
    }
    if (request == SIOCGIFFLAGS) {
        if (i->flagsFail) {
            errno = ENODEV;
            return -1;
        }
        r->ifr_flags = i->flags;
        return 0;
    }
    errno = EINVAL;
    return -1;
}

// Record address and query address start equal; tests overwrite addr to make them differ or to
// make the query fail.
Iface iface(std::string name, std::string addr)
{
    Iface i;
    i.name = std::move(name);
    i.confAddr = addr;
    i.addr = addr;
    return i;
}

std::vector<std::string> texts(std::list<INet4::Addr> const& list)
{
    std::vector<std::string> out;
    for (INet4::Addr const& a : list)
        out.push_back(a.GetStrAddr());
    return out;
}

class ScriptedNetTest : public ::testing::Test {
protected:
    // Each test starts from the same thirteen records with SIOCGIFCONF working, so a test that
    // rewrites g_ifaces or sets g_confFails cannot leak into the next.
    void SetUp() override
    {
        g_confFails = false;
        g_ifaces = {iface("lo", "127.0.0.1"),       iface("eth0", "10.1.2.3"),  iface("eth1", "169.254.7.8"),
                     iface("br0", "192.168.1.5"),   iface("tun0", "172.16.0.1"), iface("tun1", "172.31.255.255"),
                     iface("pub", "172.32.0.1"),    iface("ext", "8.8.4.4"),    iface("LO", "127.0.0.2"),
                     iface("ll2", "169.255.0.1"),   iface("p11", "11.0.0.1"),   iface("p193", "192.169.0.1")};
        Iface v6 = iface("v6", "10.9.9.9");
        v6.family = AF_INET6;  // not an IPv4 record: never listed
        g_ifaces.push_back(v6);
        Net::setIoctlFunction(&scriptedIoctl);
    }
    void TearDown() override { Net::setIoctlFunction(nullptr); }
};

// One parameter: a mode and the exact address list, in reported order, that ifconfig must produce;
// the list's size is also the expected return value.
struct ModeCase {
    Net::ifconfig_mode_t mode;
    std::vector<std::string> expected;
};

// "all", or the selections the mode's bits make ("link local private").
std::string modeText(Net::ifconfig_mode_t mode)
{
    if (mode == Net::IFCONFIG_ALL)
        return "all";
    std::string text;
    // Walks the bits from the lowest up; bit <= mode stops after the highest set bit, and bit != 0
    // ends the loop if shifting runs the bit off the top of unsigned. A set bit with no known name
    // prints as "bit N".
    for (unsigned bit = 1; bit != 0 && bit <= mode; bit <<= 1) {
        if (!(mode & bit))
            continue;
        if (!text.empty())
            text += ' ';
        if (bit == Net::IFCONFIG_NOT_LOOPBACK)
            text += "not loopback";
        else if (bit == Net::IFCONFIG_LINK_LOCAL)
            text += "link local";
        else if (bit == Net::IFCONFIG_PRIVATE)
            text += "private";
        else
            text += "bit " + std::to_string(bit);
    }
    return text;
}

// gtest's printer hook for ModeCase, so a failing case shows its mode as text rather than raw
// bytes.
void PrintTo(ModeCase const& c, std::ostream* os)
{
    *os << modeText(c.mode);
}

class ModeTest : public ScriptedNetTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeTest, SelectsTheInterfacesOfTheModeInReportedOrder)
{
    std::list<INet4::Addr> out;
    // The return value is the number of addresses appended, checked against the length of the
    // expected list.
    EXPECT_EQ(static_cast<int>(GetParam().expected.size()), Net::ifconfig(out, GetParam().mode));
    EXPECT_EQ(GetParam().expected, texts(out));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ModeTest,
    ::testing::Values(
        ModeCase{0,
                 {"127.0.0.1", "10.1.2.3", "169.254.7.8", "192.168.1.5", "172.16.0.1", "172.31.255.255", "172.32.0.1",
                  "8.8.4.4", "127.0.0.2", "169.255.0.1", "11.0.0.1", "192.169.0.1"}},
        ModeCase{1,
                 {"10.1.2.3", "169.254.7.8", "192.168.1.5", "172.16.0.1", "172.31.255.255", "172.32.0.1", "8.8.4.4",
                  "169.255.0.1", "11.0.0.1", "192.169.0.1"}},
        ModeCase{2, {"169.254.7.8"}},
        ModeCase{4, {"10.1.2.3", "192.168.1.5", "172.16.0.1", "172.31.255.255"}},
        ModeCase{6, {"10.1.2.3", "169.254.7.8", "192.168.1.5", "172.16.0.1", "172.31.255.255"}},
        ModeCase{8, {}}),
    testsupport::PrintedName());

TEST_F(ScriptedNetTest, PrivateModeOnAHostWithOneAddressAndLoopback)
{
    // A host with one address and loopback: private and not-loopback both yield the one address,
    // all yields both in reported order.
    g_ifaces = {iface("lo", "127.0.0.1"), iface("eth0", "10.1.2.3")};
    std::list<INet4::Addr> out;
    EXPECT_EQ(1, Net::ifconfig(out, Net::IFCONFIG_PRIVATE));
    EXPECT_EQ((std::vector<std::string>{"10.1.2.3"}), texts(out));
    out.clear();
    EXPECT_EQ(1, Net::ifconfig(out, Net::IFCONFIG_NOT_LOOPBACK));
    EXPECT_EQ((std::vector<std::string>{"10.1.2.3"}), texts(out));
    out.clear();
    EXPECT_EQ(2, Net::ifconfig(out, Net::IFCONFIG_ALL));
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1", "10.1.2.3"}), texts(out));
}

TEST_F(ScriptedNetTest, OnlyTheFirstSixteenInterfacesAreExamined)
{
    // Seventeen private interfaces; both the address form and the name form stop after sixteen,
    // and the last entry is the sixteenth reported, so it is the seventeenth record that is lost.
    g_ifaces.clear();
    for (int k = 1; k <= 17; ++k)
        g_ifaces.push_back(iface("if" + std::to_string(k), "10.0.0." + std::to_string(k)));
    std::list<INet4::Addr> addrs;
    EXPECT_EQ(16, Net::ifconfig(addrs, 0));
    EXPECT_EQ("10.0.0.16", texts(addrs).back());
    std::list<std::string> names;
    // The three-argument call is the name form; required flags of 0 let every interface through.
    EXPECT_EQ(16, Net::ifconfig(names, 0, 0));
    EXPECT_EQ("if16", names.back());
}

TEST_F(ScriptedNetTest, AddressComesFromTheAddressQueryAndAFailedQuerySkips)
{
    g_ifaces = {iface("eth0", "10.1.2.3"), iface("eth1", "10.1.2.4"), iface("eth2", "10.1.2.5")};
    g_ifaces[0].addr = "10.200.0.1";  // selected by the record, listed as the query says
    // An empty query address makes SIOCGIFADDR fail; eth1 is skipped and eth2 is still examined
    // after it.
    g_ifaces[1].addr = "";
    std::list<INet4::Addr> out;
    EXPECT_EQ(2, Net::ifconfig(out, Net::IFCONFIG_PRIVATE));
    EXPECT_EQ((std::vector<std::string>{"10.200.0.1", "10.1.2.5"}), texts(out));
    // Listed addresses carry port 0.
    EXPECT_EQ(0, out.front().port());
}

TEST_F(ScriptedNetTest, ListsAreAppendedToAndAFailedQueryLeavesThemAlone)
{
    std::list<INet4::Addr> addrs{INet4::Addr(std::string("1.1.1.1:1"))};
    // The return counts only the entry appended, 1, though the list now holds 2.
    EXPECT_EQ(1, Net::ifconfig(addrs, Net::IFCONFIG_LINK_LOCAL));
    EXPECT_EQ((std::vector<std::string>{"1.1.1.1", "169.254.7.8"}), texts(addrs));

    g_confFails = true;
    // With SIOCGIFCONF failing, both forms return -1 and the lists keep their earlier contents.
    EXPECT_EQ(-1, Net::ifconfig(addrs, 0));
    EXPECT_EQ(2u, addrs.size());
    std::list<std::string> names{"keep"};
    EXPECT_EQ(-1, Net::ifconfig(names, 0, 0));
    EXPECT_EQ((std::list<std::string>{"keep"}), names);
}

TEST_F(ScriptedNetTest, NameFormKeepsInterfacesWithEveryRequiredFlag)
{
    // lo is flagged loopback, eth1 is up but not running, eth2's flags query fails and eth3's
    // address query fails.
    g_ifaces = {iface("lo", "127.0.0.1"), iface("eth0", "10.1.2.3"), iface("eth1", "10.1.2.4"),
                iface("eth2", "10.1.2.5"), iface("eth3", "10.1.2.6")};
    g_ifaces[0].flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    g_ifaces[2].flags = IFF_UP;  // not running
    g_ifaces[3].flagsFail = true;
    g_ifaces[4].addr = "";       // the address query fails first

    std::list<std::string> names;
    // Even with no required flags, eth2 and eth3 are dropped: a failed flags query or a failed
    // address query removes the interface, so the name form makes both queries.
    EXPECT_EQ(3, Net::ifconfig(names, 0, 0));
    EXPECT_EQ((std::list<std::string>{"lo", "eth0", "eth1"}), names);

    names.clear();
    // Requiring up and running drops eth1, whose flags lack IFF_RUNNING.
    EXPECT_EQ(2, Net::ifconfig(names, 0, IFF_UP | IFF_RUNNING));
    EXPECT_EQ((std::list<std::string>{"lo", "eth0"}), names);

    names.clear();
    // The mode still applies in the name form: lo has IFF_RUNNING but is dropped by NOT_LOOPBACK.
    EXPECT_EQ(1, Net::ifconfig(names, Net::IFCONFIG_NOT_LOOPBACK, IFF_RUNNING));
    EXPECT_EQ((std::list<std::string>{"eth0"}), names);
}

TEST(Net, RealInterfacesAreAmongTheSystemsAddresses)
{
    // Runs outside the fixture against the machine's own interfaces; getifaddrs gives the
    // reference set of IPv4 addresses, each copied out of inet_ntoa's buffer into the set at once.
    std::set<std::string> system;
    ifaddrs* all = nullptr;
    ASSERT_EQ(0, ::getifaddrs(&all));
    for (ifaddrs* i = all; i; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
            system.insert(::inet_ntoa(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr));
    ::freeifaddrs(all);

    std::list<INet4::Addr> out;
    int const n = Net::ifconfig(out, 0);
    ASSERT_GE(n, 0);
    EXPECT_EQ(static_cast<size_t>(n), out.size());
    for (INet4::Addr const& a : out)
        EXPECT_EQ(1u, system.count(a.GetStrAddr())) << a;
    std::vector<std::string> const listed = texts(out);
    // Equality is only demanded when the machine has at most 16 addresses, since ifconfig examines
    // no more than 16 records.
    if (system.size() <= 16) {
        EXPECT_EQ(system, std::set<std::string>(listed.begin(), listed.end()));
    }
}

TEST(Net, HostNameIsTheSystemsNodeName)
{
    utsname u;
    ASSERT_EQ(0, ::uname(&u));
    // hostname() with no argument reads the name; uname's nodename is the reference.
    EXPECT_EQ(u.nodename, Net::hostname());
}

// Setting the name is tried in a child with its own host-name namespace only.
TEST(Net, SetHostNameInAPrivateNamespace)
{
    // Forked so the namespace and the new name stay in the child; its exit code tells the parent
    // the outcome: 3 no namespace, 1 setting failed, 2 the name read back differs, 0 success.
    pid_t const pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child leaves with _exit so it runs no atexit handlers or gtest teardown it inherited
        // from the parent.
        if (::unshare(CLONE_NEWUTS) != 0)
            ::_exit(3);
        if (Net::hostname(std::string("gw-test-host")) != 0)
            ::_exit(1);
        ::_exit(Net::hostname() == "gw-test-host" ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    // Exit 3 means unshare was refused, so the test skips instead of failing.
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "no private host-name namespace here";
    EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
