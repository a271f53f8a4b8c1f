// The board's modems on the simulated board: the modem control device "/dev/mctl" (its bare
// request words, the mdm_request and mdm_param records, enumeration, one modem per open, the
// requests acting only on the open's own modem, the modem freed by the last close) and the
// generic-HDLC interfaces "hdlc%d" (index, flags, the interface settings with the TDM channel
// at offset 12, protocol switches refused while the interface is up).

#include "sim_support.h"

#include "board/device.h"
#include "board/device_names.h"
#include "board/mctl.h"
#include "board/sim/mctl.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace simtest;
using Board::Sim::HdlcInterfaces;
using Board::Sim::MctlModel;

// Tests the simulated modem control device and the HDLC interfaces through the Board seam.
// MctlModelTest opens descriptors on the modem device name and lists them for teardown. closeMctl
// closes one and reaps it, so the model sees each last close. Requests name a modem and an
// argument through modemRequest, or pass a bare value through ioctlValue, and the model's Modem
// entries are read back to check which modem a request touched. HdlcInterfacesTest sends ifreq
// requests on an ordinary datagram socket through interfaceRequest, with SIOC_WANDEV carrying a
// WanSettings buffer.
std::vector<std::uint8_t> bytes(std::uint8_t const* p, std::size_t n) { return std::vector<std::uint8_t>(p, p + n); }

TEST(MctlRecords, WordsAndRecordsAreTheBoardsBytes)
{
    // Bare 16-bit words: the driver's type byte and number, no direction or size bits.
    EXPECT_EQ(0xBB03u, Board::MDM_ANSWER);
    EXPECT_EQ(0xBB04u, Board::MDM_ORIGINATE);
    EXPECT_EQ(0xBB0Bu, Board::MDM_ALLOCATE);
    EXPECT_EQ(0xBB0Cu, Board::MDM_ENUM);
    EXPECT_EQ(0xBB15u, Board::MDM_GET_TIMESLOT);
    EXPECT_EQ(0xBB16u, Board::MDM_SET_DDM);
    EXPECT_EQ(0xBB38u, Board::MDM_SET_DMP);
    EXPECT_EQ(0xBB3Au, Board::MDM_RESET_DMP);
    EXPECT_EQ(0xBB40u, Board::MDM_FAX_ORIGINATE);

    Board::mdm_request r;
    r.modem = 2;
    r.arg = -1;
    std::uint8_t req[Board::mdmRequestSize];
    Board::pack(r, req);
    // Each field takes four bytes, most significant first, so modem 2 gives 0,0,0,2 and an
    // argument of -1 gives four 0xFF bytes.
    EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF}), bytes(req, sizeof req));

    Board::mdm_param p;
    p.modem = 1;
    p.offset = 0x102;
    p.value = -2;
    std::uint8_t par[Board::mdmParamSize];
    Board::pack(p, par);
    // Offset 0x102 packs as 0,0,1,2 and value -2 as FF FF FF FE. Unpacking gives back all three
    // fields.
    EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0, 1, 2, 0xFF, 0xFF, 0xFF, 0xFE}), bytes(par, sizeof par));
    Board::mdm_param const back = Board::unpackMdmParam(par);
    EXPECT_EQ(1, back.modem);
    EXPECT_EQ(0x102, back.offset);
    EXPECT_EQ(-2, back.value);

    EXPECT_EQ(0x894Au, Board::SIOC_WANDEV);
    EXPECT_EQ(1u, Board::IF_GET_IFACE_TYPE);
    EXPECT_EQ(0x2000u, Board::IF_PROTO_HDLC_TYPE);
    EXPECT_EQ(0x2001u, Board::IF_PROTO_PPP_TYPE);
}

class MctlModelTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        // The model is found through the device at the modem device name. The checked cast fails
        // setup if another model is there.
        model = dynamic_cast<MctlModel*>(board().device(GetModemDevName())->model);
        ASSERT_NE(nullptr, model);
    }
    void TearDown() override
    {
        for (int fd : fds)
            Board::close(fd);
        SimTest::TearDown();
    }

    int openMctl(int flags = O_RDONLY | O_CLOEXEC)
    {
        int const fd = Board::open(GetModemDevName(), flags);
        EXPECT_GE(fd, 0);
        if (fd >= 0)
            fds.push_back(fd);
        return fd;
    }

    static int request(int fd, Board::RequestWord word, int modem, int arg)
    {
        return Board::modemRequest(fd, word, modem, arg);
    }

    void closeMctl(int fd)
    {
        Board::close(fd);
        // Removed from fds so teardown does not close it again. reap lets the model act on the
        // close.
        fds.erase(std::remove(fds.begin(), fds.end(), fd), fds.end());
        board().reap();
    }

    MctlModel* model = nullptr;
    std::vector<int> fds;
};

TEST_F(MctlModelTest, EnumerationWalksEveryModemAndEndsWithENODEV)
{
    int const fd = openMctl(O_RDWR | O_CLOEXEC);
    std::vector<int> seen;
    // -1 asks for the first modem, and each later call passes the previous answer. The cap of 10
    // calls keeps an enumeration that never ends from hanging the test.
    long previous = -1;
    for (int n = 0; n < 10; ++n) {
        int const next = Board::ioctlValue(fd, Board::MDM_ENUM, previous);
        if (next < 0) {
            EXPECT_EQ(ENODEV, errno);
            break;
        }
        seen.push_back(next);
        previous = next;
    }
    // Four modems by default; asking after modem 3 fails with ENODEV.
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), seen);

    // With no modems, even the first enumeration fails.
    model->setCount(0);
    EXPECT_EQ(-1, Board::ioctlValue(fd, Board::MDM_ENUM, -1));
    EXPECT_EQ(ENODEV, errno);
}

TEST_F(MctlModelTest, EachOpenAllocatesItsOwnModemWithItsTimeslotAndTheLastCloseFreesIt)
{
    int const a = openMctl();
    int const b = openMctl();
    EXPECT_EQ(-1, Board::ioctlValue(a, Board::MDM_GET_TIMESLOT, 0));
    EXPECT_EQ(EINVAL, errno);
    // Allocation returns the modem's index, and timeslots follow as 96 plus that index. A second
    // allocate on the same open fails with EBUSY.
    EXPECT_EQ(0, Board::ioctlValue(a, Board::MDM_ALLOCATE, 0));
    EXPECT_EQ(1, Board::ioctlValue(b, Board::MDM_ALLOCATE, 0));
    EXPECT_EQ(-1, Board::ioctlValue(a, Board::MDM_ALLOCATE, 0));
    EXPECT_EQ(EBUSY, errno);
    EXPECT_EQ(96, Board::ioctlValue(a, Board::MDM_GET_TIMESLOT, 0));
    EXPECT_EQ(97, Board::ioctlValue(b, Board::MDM_GET_TIMESLOT, 0));

    // A duplicate keeps the modem; the last close frees it for the next open.
    int const copy = ::fcntl(a, F_DUPFD_CLOEXEC, 0);
    closeMctl(a);
    // The duplicate still holds the open, so modem 0 keeps its owner until the last descriptor
    // closes. Then a new open gets modem 0 again.
    EXPECT_NE(0u, model->modem(0).owner);
    closeMctl(copy);
    EXPECT_EQ(0u, model->modem(0).owner);
    int const c = openMctl();
    EXPECT_EQ(0, Board::ioctlValue(c, Board::MDM_ALLOCATE, 0));
}

TEST_F(MctlModelTest, AllocationFailsWhenEveryModemIsTaken)
{
    model->setCount(1);
    EXPECT_EQ(0, Board::ioctlValue(openMctl(), Board::MDM_ALLOCATE, 0));
    // With one modem already taken, the next open's allocation fails with EBUSY.
    EXPECT_EQ(-1, Board::ioctlValue(openMctl(), Board::MDM_ALLOCATE, 0));
    EXPECT_EQ(EBUSY, errno);
}

TEST_F(MctlModelTest, ModesParametersAndCallOrdersActOnTheOpensOwnModemOnly)
{
    int const fd = openMctl();
    int const other = openMctl();
    ASSERT_EQ(0, Board::ioctlValue(fd, Board::MDM_ALLOCATE, 0));
    ASSERT_EQ(1, Board::ioctlValue(other, Board::MDM_ALLOCATE, 0));

    EXPECT_EQ(0, request(fd, Board::MDM_SET_DDM, 0, 0x5));
    // Naming modem 1, which belongs to the other open, fails with EINVAL. A null record fails with
    // EFAULT.
    EXPECT_EQ(-1, request(fd, Board::MDM_SET_DDM, 1, 0x1));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(-1, Board::ioctl(fd, Board::MDM_SET_DDM, nullptr));
    EXPECT_EQ(EFAULT, errno);
    EXPECT_EQ(0, request(fd, Board::MDM_RESET_DMP, 0, -1));
    Board::mdm_param p;
    p.modem = 0;
    p.offset = 7;
    p.value = 300;
    std::uint8_t record[Board::mdmParamSize];
    Board::pack(p, record);
    EXPECT_EQ(0, Board::ioctl(fd, Board::MDM_SET_DMP, record));

    EXPECT_EQ(0, request(fd, Board::MDM_ANSWER, 0, -1));
    // A call order already set on modem 0 by answer makes originate fail with EBUSY. The other
    // open's modem takes its own order.
    EXPECT_EQ(-1, request(fd, Board::MDM_ORIGINATE, 0, -1));
    EXPECT_EQ(EBUSY, errno);
    EXPECT_EQ(0, request(other, Board::MDM_FAX_ORIGINATE, 1, -1));

    MctlModel::Modem const& m = model->modem(0);
    EXPECT_TRUE(m.ddmSet);
    EXPECT_EQ(0x5, m.ddm);
    // Each reset is counted. The parameter list keeps offset and value pairs in the order they
    // were set.
    EXPECT_EQ(1u, m.resets);
    EXPECT_EQ((std::vector<std::pair<std::int32_t, std::int32_t>>{{7, 300}}), m.params);
    EXPECT_EQ("answer", m.call);
    EXPECT_EQ("fax-originate", model->modem(1).call);
    // An unknown word fails with ENOTTY.
    EXPECT_EQ(-1, Board::ioctlValue(fd, 0xBB99, 0));
    EXPECT_EQ(ENOTTY, errno);

    std::ostringstream out;
    model->inspect(out);
    // inspect gives a header and then one line per modem: device, timeslot, owner or "free", ddm
    // (or "unset"), dmp pairs (or "-") and call.
    EXPECT_EQ("modems 4 first-timeslot 96\n"
              "modem 0 /dev/mdm0 timeslot 96 open " + std::to_string(m.owner) + " ddm 0x5 dmp 7=300 call answer\n"
              "modem 1 /dev/mdm1 timeslot 97 open " + std::to_string(model->modem(1).owner) +
                  " ddm unset dmp - call fax-originate\n"
              "modem 2 /dev/mdm2 timeslot 98 free\n"
              "modem 3 /dev/mdm3 timeslot 99 free\n",
              out.str());
}

// ---------------------------------------------------------------- interfaces

class HdlcInterfacesTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        // An ordinary datagram socket serves only as the descriptor for interface requests, which
        // name the interface in the ifreq.
        sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(sock, 0);
    }
    void TearDown() override
    {
        ::close(sock);
        SimTest::TearDown();
    }
    HdlcInterfaces& model() { return dynamic_cast<HdlcInterfaces&>(board().interfaceModel()); }

    int request(char const* name, unsigned long word, ifreq& r)
    {
        // r is rebuilt from the name each time, so anything the caller left in it does not matter.
        r = Board::interfaceRequestFor(name);
        return Board::interfaceRequest(sock, word, &r);
    }
    int wan(char const* name, unsigned type, void* buffer, unsigned size)
    {
        // Zero-initialised settings; type picks the operation, and size and buffer describe the
        // caller's buffer.
        Board::WanSettings s{};
        s.type = type;
        s.size = size;
        s.buffer = buffer;
        ifreq r = Board::interfaceRequestFor(name);
        Board::setWanSettings(r, s);
        return Board::interfaceRequest(sock, Board::SIOC_WANDEV, &r);
    }

    int sock = -1;
};

TEST_F(HdlcInterfacesTest, TheBoardHasTwoPointToPointInterfacesAndNoThird)
{
    ifreq r;
    EXPECT_EQ(0, request("hdlc0", SIOCGIFINDEX, r));
    // hdlc0 has index 100; hdlc1 reports only IFF_POINTOPOINT, so it starts down. hdlc2 fails with
    // ENODEV.
    EXPECT_EQ(100, r.ifr_ifindex);
    EXPECT_EQ(0, request("hdlc1", SIOCGIFFLAGS, r));
    EXPECT_EQ(IFF_POINTOPOINT, r.ifr_flags);
    EXPECT_EQ(-1, request("hdlc2", SIOCGIFINDEX, r));
    EXPECT_EQ(ENODEV, errno);
}

TEST_F(HdlcInterfacesTest, TheInterfaceSettingsCarryTheChannelAtOffsetTwelve)
{
    std::uint8_t iface[Board::wanIfaceSize];
    std::memset(iface, 0xAA, sizeof iface);
    // With a full-size buffer, the channel 121 of hdlc1 fills bytes 12 to 15 and the bytes before
    // it are zero.
    EXPECT_EQ(0, wan("hdlc1", Board::IF_GET_IFACE_TYPE, iface, sizeof iface));
    EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 121}), bytes(iface, 16));
    // A 16-byte buffer is smaller than wanIfaceSize and is refused with ENOBUFS.
    EXPECT_EQ(-1, wan("hdlc1", Board::IF_GET_IFACE_TYPE, iface, 16));
    EXPECT_EQ(ENOBUFS, errno);
}

TEST_F(HdlcInterfacesTest, TheProtocolChangesOnlyWhileTheInterfaceIsDown)
{
    std::uint8_t none[4] = {};
    EXPECT_EQ(0, wan("hdlc0", Board::IF_PROTO_PPP_TYPE, none, sizeof none));
    EXPECT_EQ("ppp", model().find("hdlc0")->protocol);

    ifreq r;
    ASSERT_EQ(0, request("hdlc0", SIOCGIFFLAGS, r));
    // Setting IFF_UP on top of the current flags brings the interface up. A protocol switch is
    // then refused with EBUSY and leaves "ppp" in place.
    r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP);
    ASSERT_EQ(0, Board::interfaceRequest(sock, SIOCSIFFLAGS, &r));
    EXPECT_EQ(-1, wan("hdlc0", Board::IF_PROTO_HDLC_TYPE, none, sizeof none));
    EXPECT_EQ(EBUSY, errno);
    EXPECT_EQ("ppp", model().find("hdlc0")->protocol);

    // Setting the flags back to IFF_POINTOPOINT alone takes the interface down, so the switch to
    // "hdlc" is accepted.
    r.ifr_flags = IFF_POINTOPOINT;
    ASSERT_EQ(0, Board::interfaceRequest(sock, SIOCSIFFLAGS, &r));
    EXPECT_EQ(0, wan("hdlc0", Board::IF_PROTO_HDLC_TYPE, none, sizeof none));
    EXPECT_EQ("hdlc", model().find("hdlc0")->protocol);
    // An unknown settings type fails with EINVAL.
    EXPECT_EQ(-1, wan("hdlc0", 0x1234, none, sizeof none));
    EXPECT_EQ(EINVAL, errno);
}

} // namespace
