// The simulated DSP device "/dev/dsp": what each request does to a timeslot's state, the
// requests it refuses, and its event records reaching every open, from the model and from the
// control socket.

#include "sim_support.h"

#include "board/device.h"
#include "board/dsp.h"
#include "board/record.h"
#include "board/sim/control_socket.h"
#include "board/sim/dsp.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

namespace {

using namespace simtest;
using Board::Sim::DspModel;
namespace dsp = Board::Dsp;

class SimDsp : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        fd = Board::open("/dev/dsp", O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        // The dynamic_cast yields null when the device's model is not a DspModel, so the ASSERT
        // ends the test there instead of letting later checks dereference null.
        model = dynamic_cast<DspModel*>(board().device("/dev/dsp")->model);
        ASSERT_NE(nullptr, model);
    }
    void TearDown() override
    {
        Board::close(fd);
        SimTest::TearDown();
    }

    // Packs the timeslot, the function and its twelve parameter bytes, in that order, into a
    // configure record, and returns the ioctl's result, which is -1 with errno set on refusal.
    int configure(std::uint32_t ts, std::uint32_t function, std::uint8_t const (&params)[12])
    {
        std::uint8_t record[dsp::configureRecordSize] = {};
        Board::RecordWriter(record, sizeof record).u32(ts).u32(function).bytes(params, sizeof params);
        return Board::ioctl(fd, dsp::configure, record);
    }
    // Enable and disable share one record of three words: timeslot, id and function mask. Disable
    // calls below pass id 0.
    int request(Board::RequestWord word, std::uint32_t ts, std::uint32_t id, std::uint32_t mask)
    {
        std::uint8_t record[dsp::enableRecordSize] = {};
        Board::RecordWriter(record, sizeof record).u32(ts).u32(id).u32(mask);
        return Board::ioctl(fd, word, record);
    }

    int fd = -1;
    DspModel* model = nullptr;
};

TEST_F(SimDsp, EnablesAndDisablesSwitchTheTimeslotsFunctionsAndKeepTheirIds)
{
    // Two enables on the same timeslot accumulate their masks, and each function keeps the id it
    // was enabled with.
    EXPECT_EQ(0, request(dsp::enable, 3, 7, dsp::fnVAD | dsp::fnBSS));
    EXPECT_EQ(0, request(dsp::enable, 3, 8, dsp::fnMuteTx));
    EXPECT_EQ(dsp::fnVAD | dsp::fnBSS | dsp::fnMuteTx, model->timeslot(3).enabled);
    EXPECT_EQ(7u, model->idOf(3, dsp::fnBSS));
    EXPECT_EQ(8u, model->idOf(3, dsp::fnMuteTx));
    EXPECT_EQ(0u, model->timeslot(4).enabled);
    // Disable clears only the masked bits. BSS still reports id 7 afterwards, so disabling does
    // not forget ids.
    EXPECT_EQ(0, request(dsp::disable, 3, 0, dsp::fnBSS | dsp::fnMuteTx));
    EXPECT_EQ(dsp::fnVAD, model->timeslot(3).enabled);
    EXPECT_EQ(7u, model->idOf(3, dsp::fnBSS));
}

TEST_F(SimDsp, ConfiguresKeepTheLastSettingAndDisablingAllTonesClearsTheFilters)
{
    // The parameters are read as three big-endian 32-bit words: bytes 0..3 give 1, bytes 4..7 give
    // 2, and bytes 8..11 (0,0,1,0) give 256.
    std::uint8_t const delays[12] = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 1, 0};
    // The first byte 0xFA, read as a signed byte, is -6 dB.
    std::uint8_t const gain[12] = {0xFA};
    // 0x0834 is the 2100 Hz tone, the next byte 1 is its enable flag, 0x0190 is 400 ms and 0xE2 as
    // a signed byte is -30 dB.
    std::uint8_t const filter[12] = {0x08, 0x34, 1, 0, 0x01, 0x90, 0xE2};
    // Read as 0x0032 = 50, 0x012C = 300, then the signed byte 0xD8 = -40.
    std::uint8_t const vad[12] = {0x00, 0x32, 0x01, 0x2C, 0xD8};
    EXPECT_EQ(0, configure(9, dsp::fnDelays, delays));
    EXPECT_EQ(0, configure(9, dsp::fnRxGain, gain));
    EXPECT_EQ(0, configure(9, dsp::fnToneFilter, filter));
    EXPECT_EQ(0, configure(9, dsp::fnVAD, vad));
    DspModel::Timeslot t = model->timeslot(9);
    EXPECT_EQ(1u, t.delays[0]);
    EXPECT_EQ(2u, t.delays[1]);
    EXPECT_EQ(256u, t.delays[2]);
    EXPECT_EQ(-6, t.rxGainDB);
    ASSERT_EQ(1u, t.toneFilters.count(2100));
    EXPECT_EQ(400u, t.toneFilters[2100].durThMsec);
    EXPECT_EQ(-30, t.toneFilters[2100].detLvlDB);
    EXPECT_EQ(50, t.vad[0]);
    EXPECT_EQ(300, t.vad[1]);
    EXPECT_EQ(-40, t.vad[2]);
    EXPECT_EQ(2, Board::ioctlValue(fd, dsp::version, 0));

    std::string const inspect = [this] {
        std::ostringstream out;
        model->inspect(out);
        return out.str();
    }();
    // "on none" shows that configuring does not enable any on/off function. Each configured
    // setting appears after it on the timeslot's one line.
    EXPECT_EQ("driver-version 2\ntimeslot 9 on none vad-params=50,300,-40(v2) delays=1,2,256 rx-gain=-6 "
              "tone-filter=2100(en=1,dur=400,lvl=-30)\n",
              inspect);

    // Tone filters cannot be enabled (see the refusals test), yet disabling them empties the
    // timeslot's configured filter map.
    EXPECT_EQ(0, request(dsp::disable, 9, 0, dsp::fnToneFilter));
    EXPECT_TRUE(model->timeslot(9).toneFilters.empty());
}

// A request expected to fail, with its label for the trace and the errno it must leave.
struct Refused {
    char const* what;
    Board::RequestWord word;
    std::uint32_t function; // configure: the function; enable/disable: the mask
    int error;
};

TEST_F(SimDsp, RequestsTheDeviceDoesNotTakeAreRefusedAndChangeNothing)
{
    Refused const cases[] = {
        {"configure of an on/off function", dsp::configure, dsp::fnBSS, EINVAL},
        {"configure of an unknown function", dsp::configure, 1024, EINVAL},
        {"enable of a configured function", dsp::enable, dsp::fnDelays, EINVAL},
        {"enable of tone filters", dsp::enable, dsp::fnToneFilter, EINVAL},
        {"empty enable", dsp::enable, 0, EINVAL},
        {"empty disable", dsp::disable, 0, EINVAL},
        {"another word", 0x40046405, 1, ENOTTY},
    };
    std::uint8_t const params[12] = {};
    for (Refused const& c : cases) {
        SCOPED_TRACE(c.what);
        // Configure cases go through configure(); the rest go through request() with id 1, all on
        // timeslot 2.
        int const result = c.word == dsp::configure ? configure(2, c.function, params) : request(c.word, 2, 1, c.function);
        EXPECT_EQ(-1, result);
        EXPECT_EQ(c.error, errno);
        // Each refusal must leave timeslot 2 with nothing enabled.
        EXPECT_EQ(0u, model->timeslot(2).enabled);
    }
    // A null record pointer is refused with EFAULT rather than dereferenced.
    EXPECT_EQ(-1, Board::ioctl(fd, dsp::enable, nullptr));
    EXPECT_EQ(EFAULT, errno);
}

TEST_F(SimDsp, EventRecordsReachEveryOpenFromTheModelAndFromTheControlSocket)
{
    int const second = Board::open("/dev/dsp", O_RDONLY | O_NONBLOCK);
    dsp::EventRecord e;
    e.timeslot = 5;
    e.id = 1;
    e.type = dsp::evVAD;
    e.data = 3;
    e.a = 1;
    e.b = 0xFFFFFFFF;
    // emit returns how many opens received the record: the fixture's read-write open plus the
    // read-only second one.
    EXPECT_EQ(2, model->emit(e));
    // Six fields, timeslot, id, type, data, a and b, each as four big-endian bytes.
    std::uint8_t const expected[24] = {0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF};
    for (int reader : {fd, second}) {
        // The buffer is larger than a record, but each read returns exactly one 24-byte record.
        std::uint8_t record[32];
        ASSERT_EQ(24, Board::read(reader, record, sizeof record));
        EXPECT_EQ(0, std::memcmp(expected, record, 24));
    }

    Board::Sim::ControlSocket control(board());
    bool follow = false;
    // The injected hex words follow the same field order as an event record. "2 taken" counts the
    // opens that received it, though only the second open is read below.
    EXPECT_EQ("ok 2 taken\n",
              control.execute("inject /dev/dsp 00000007 00000000 00000200 E0000000 60000000 00000000", follow));
    std::uint8_t record[24];
    ASSERT_EQ(24, Board::read(second, record, sizeof record));
    // unpack takes a 24-byte array reference, so the buffer is rebound to that exact type.
    std::uint8_t const(&whole)[24] = record;
    dsp::EventRecord const got = dsp::unpack(whole);
    EXPECT_EQ(7u, got.timeslot);
    EXPECT_EQ(dsp::evFlags, got.type);
    EXPECT_EQ(0xE0000000u, got.data);
    EXPECT_EQ(0x60000000u, got.a);
    std::string const inspect = control.execute("inspect /dev/dsp", follow);
    // find returning 0 checks that the reply starts with the device header, including the two
    // opens.
    EXPECT_EQ(0u, inspect.find("ok\ndevice /dev/dsp\nmodel dsp\nopen 2\n"));
    EXPECT_NE(std::string::npos, inspect.find("\ndriver-version 2\n"));
    Board::close(second);
}

} // namespace
