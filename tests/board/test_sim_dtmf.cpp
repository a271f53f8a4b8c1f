// The simulated "/dev/dtmf": the state each request leaves per timeslot, the requests it
// refuses, the detections it makes with the id the driver gives them, and the control
// socket's detect and inspect commands.

#include "sim_support.h"

#include "board/device.h"
#include "board/device_names.h"
#include "board/dtmf.h"
#include "board/sim/control_socket.h"
#include "board/sim/dtmf.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace {

using namespace simtest;
using Board::Sim::Dtmf;
namespace dtmf = Board::Dtmf;

// Each test gets a fresh simulated board from SimTest, one non-blocking open of the DTMF device
// and a pointer to its model. A test drives the device through requests, then looks straight at
// the state the model kept.
class SimDtmfTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        fd = Board::open(GetDTMFDevName(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        // The model is reached through the board and cast to the DTMF model. If the board holds
        // another model there, the ASSERT ends SetUp, and with it the test.
        model = dynamic_cast<Dtmf*>(board().device(GetDTMFDevName())->model);
        ASSERT_NE(nullptr, model);
    }
    void TearDown() override
    {
        Board::close(fd);
        SimTest::TearDown();
    }

    int enable(std::uint32_t ts, std::uint32_t id)
    {
        // The record holds the timeslot and then the id, each as a 32-bit field written through
        // RecordWriter.
        std::uint8_t bytes[dtmf::enableRecordSize];
        Board::RecordWriter(bytes, sizeof bytes).u32(ts).u32(id);
        return Board::ioctl(fd, dtmf::enableDetector, bytes);
    }
    // The id a detection of `code` on `ts` would carry, or -1 when the model refuses it.
    long idOf(std::uint32_t ts, std::uint32_t code)
    {
        std::string rec, why;
        // The model builds the record it would queue for a read, without queuing it. The id sits
        // in the fourth 32-bit field, after code, timeslot and stamp, as the read in the control
        // socket test shows.
        if (!model->eventRecord(ts, code, 0, rec, why))
            return -1;
        return static_cast<long>(Board::load32be(reinterpret_cast<std::uint8_t const*>(rec.data()) + 12));
    }

    int fd = -1;
    Dtmf* model = nullptr;
};

TEST_F(SimDtmfTest, RequestsSetTheStateOfTheirTimeslot)
{
    std::uint8_t detector[dtmf::detectorRecordSize];
    // The fields are timeslot 4, two values not checked here, then silence 3 and noise 5.
    Board::RecordWriter(detector, sizeof detector).u32(4).u32(1).u32(2).u32(3).u32(5);
    ASSERT_EQ(0, Board::ioctl(fd, dtmf::configureDetector, detector));
    ASSERT_EQ(0, enable(4, 9));
    ASSERT_EQ(0, Board::ioctlValue(fd, dtmf::lmsOn, 4));
    ASSERT_EQ(0, Board::ioctlValue(fd, dtmf::rejectionEnable, 4));
    ASSERT_EQ(0, Board::ioctlValue(fd, dtmf::ivaEnable, 4));
    // The pointer is taken once and read again after the later requests, so the model changes this
    // timeslot's entry in place.
    Dtmf::Timeslot const* t = model->timeslot(4);
    ASSERT_NE(nullptr, t);
    EXPECT_TRUE(t->detectorConfigured);
    EXPECT_EQ(3u, t->silence);
    EXPECT_EQ(5u, t->noise);
    EXPECT_TRUE(t->dtmfOn && t->ivaOn && t->rejection && t->echoCanceller);
    EXPECT_EQ(9u, t->lastId);
    // Timeslot 5 got no request, so the model keeps no entry for it.
    EXPECT_EQ(nullptr, model->timeslot(5));
    ASSERT_EQ(0, Board::ioctlValue(fd, dtmf::disableDetector, 4));
    ASSERT_EQ(0, Board::ioctlValue(fd, dtmf::lmsOff, 4));
    // Disabling the detector and switching LMS off clear their own flags but leave the id the last
    // enable gave, 9.
    EXPECT_FALSE(t->dtmfOn || t->echoCanceller);
    EXPECT_EQ(9u, t->lastId);
}

TEST_F(SimDtmfTest, WrongArgumentsAndUnknownWordsAreRefusedAndChangeNothing)
{
    struct Case {
        Board::RequestWord word;
        bool isRecord;
        long value;
        int error;
    };
    // Zeroed so that the case that hands over a record gives the model defined bytes.
    std::uint8_t bytes[20] = {};
    // Record requests given a plain value fail with EFAULT. A value request given a record
    // pointer, or the value -1, fails with EINVAL. Words the device doesn't know fail with ENOTTY.
    // Each value case names timeslot 3, so a request wrongly taken would leave an entry there.
    for (Case const& c : {Case{dtmf::dial, false, 3, EFAULT}, Case{dtmf::enableDetector, false, 3, EFAULT},
                          Case{dtmf::lmsOn, true, 0, EINVAL}, Case{dtmf::ivaEnable, false, -1, EINVAL},
                          Case{0x40044208, false, 3, ENOTTY}, Case{0x40044205, false, 3, ENOTTY}}) {
        int const result = c.isRecord ? Board::ioctl(fd, c.word, bytes) : Board::ioctlValue(fd, c.word, c.value);
        EXPECT_EQ(-1, result) << std::hex << c.word;
        EXPECT_EQ(c.error, errno) << std::hex << c.word;
    }
    // No refusal leaves behind either a timeslot entry or a timeline step.
    EXPECT_EQ(nullptr, model->timeslot(3));
    EXPECT_TRUE(model->timeline().empty());
}

TEST_F(SimDtmfTest, GeneratorSettingsAndSelcalCallsAreKeptWithTheLoopClock)
{
    std::uint8_t gen[dtmf::generatorRecordSize];
    // Timeslot 2, then the four 16-bit generator values, which the timeline text shows back as
    // 425/0 2048/2048.
    Board::RecordWriter(gen, sizeof gen).u32(2).u16(425).u16(0).u16(2048).u16(2048);
    ASSERT_EQ(0, Board::ioctl(fd, dtmf::dial, gen));
    // Advances the loop clock by 250 ms between the two requests, which is the gap the steps'
    // stamps must show.
    runFor(250);
    std::uint8_t call[dtmf::selcalRecordSize];
    // Timeslot 2, amplitude 12000, the four call letters, and two zero bytes to fill the record.
    Board::RecordWriter(call, sizeof call).u32(2).u16(12000).bytes("ABCD", 4).zeros(2);
    ASSERT_EQ(0, Board::ioctl(fd, dtmf::selcalDial, call));
    ASSERT_EQ(2u, model->timeline().size());
    Dtmf::Step const& first = model->timeline()[0];
    Dtmf::Step const& second = model->timeline()[1];
    EXPECT_EQ(250u, second.ms - first.ms);
    // Each step's text starts with a word that is cut off here, so only the part after the first
    // space is compared.
    EXPECT_EQ("ts=2 dial 425/0 2048/2048", first.text().substr(first.text().find(' ') + 1));
    EXPECT_EQ("ts=2 selcal ABCD amp=12000", second.text().substr(second.text().find(' ') + 1));
    // SELCAL leaves the generator's setting alone.
    EXPECT_EQ(425u, model->timeslot(2)->generator.freq1);
}

TEST_F(SimDtmfTest, DetectionsCarryTheIdTheDriverGivesThem)
{
    // Nothing on: no detection of either kind.
    EXPECT_EQ(-1, idOf(6, 5));
    EXPECT_EQ(-1, idOf(6, 0x0300));
    ASSERT_EQ(0, Board::ioctlValue(fd, dtmf::ivaEnable, 6));
    // IVA without any DTMF enable on the timeslot: id 0.
    EXPECT_EQ(0, idOf(6, 0x0300));
    EXPECT_EQ(-1, idOf(6, 5));
    ASSERT_EQ(0, enable(6, 41));
    // Code 5 needs the DTMF detector on. Code 0x0300 was already taken with IVA alone; now both
    // codes carry the enable's id, 41.
    EXPECT_EQ(41, idOf(6, 5));
    EXPECT_EQ(41, idOf(6, 0x0300));
    // The last enable's id stays on IVA events after the DTMF detector goes off.
    ASSERT_EQ(0, Board::ioctlValue(fd, dtmf::disableDetector, 6));
    EXPECT_EQ(-1, idOf(6, 5));
    // Code 0x1500 goes through the same way as 0x0300 while only IVA is on.
    EXPECT_EQ(41, idOf(6, 0x1500));
}

TEST_F(SimDtmfTest, TheControlSocketPostsDetectionsAndShowsTheDevice)
{
    // The control socket works on the same board as the fixture's open, so the detections it posts
    // reach fd.
    Board::Sim::ControlSocket control(board());
    bool follow = false;
    // The detect command refuses a code the model would refuse; here the timeslot has no DTMF
    // enable.
    EXPECT_EQ("error DTMF detector off on timeslot 6\n", control.execute("detect 6 5", follow));
    ASSERT_EQ(0, enable(6, 3));
    // The optional third word, 777, is the stamp. The answer counts one open that took the record:
    // the fixture's only open.
    EXPECT_EQ("ok 1 taken\n", control.execute("detect 6 5 777", follow));
    std::uint8_t got[32];
    // The read returns 16 bytes though 32 would fit, so one record was queued: code, timeslot,
    // stamp, and the id 3 from the enable.
    ASSERT_EQ(16, Board::read(fd, got, sizeof got));
    Board::RecordReader r(got, 16);
    EXPECT_EQ(5u, r.u32());
    EXPECT_EQ(6u, r.u32());
    EXPECT_EQ(777u, r.u32());
    EXPECT_EQ(3u, r.u32());
    // Without a stamp the record carries the loop's clock.
    EXPECT_EQ("ok 1 taken\n", control.execute("detect 6 7", follow));
    ASSERT_EQ(16, Board::read(fd, got, sizeof got));
    EXPECT_EQ(Mux::milliseconds(), Board::load32be(got + 8));
    // Timeslot and code are parsed as numbers, and -1 is refused as a code rather than wrapped.
    EXPECT_EQ("error bad timeslot x\n", control.execute("detect x 5", follow));
    EXPECT_EQ("error bad code -1\n", control.execute("detect 6 -1", follow));

    std::string const shown = control.execute("inspect /dev/dtmf", follow);
    EXPECT_NE(std::string::npos, shown.find("model dtmf\n")) << shown;
    // Everything but the DTMF enable shows its default: no IVA, rejection or LMS request was made,
    // and the generator was never dialed.
    EXPECT_NE(std::string::npos,
              shown.find("timeslot 6 dtmf on id 3 iva off rejection off lms off generator 0/0 0/0\n"))
        << shown;
}

} // namespace
