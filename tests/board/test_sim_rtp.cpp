// The simulated RTP engine "/dev/rtp" and voice driver "/dev/voice": sessions begun, given a
// channel, switched and torn down; the channel held until the session lets it go; the requests
// refused; event records reaching their session; the codec counts; both seen through the
// control socket.

#include "sim_support.h"

#include "board/device.h"
#include "board/record.h"
#include "board/rtp.h"
#include "board/sim/control_socket.h"
#include "board/sim/rtp.h"
#include "board/sim/voice.h"
#include "board/voice.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using namespace simtest;
using Board::Sim::RtpModel;
using Board::Sim::VoiceModel;

Board::rtp_connection_params session(std::uint32_t ssrc = 0x01020304)
{
    Board::rtp_connection_params p;
    p.dst_ip = 0x7F000001;
    p.dst_port = 5004;
    p.src_port = 5004;
    p.rx_pt = 8;
    p.tx_pt = 8;
    p.ssrc = ssrc;
    p.tos = 184;
    return p;
}

// Holds the RtpModel behind /dev/rtp. Each test opens and closes its own descriptors and reads
// sessions, channel holders and teardown lists straight from the model.
class SimRtp : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        // dynamic_cast gives null for any other model type, and the assertion stops the test
        // before model is used.
        model = dynamic_cast<RtpModel*>(board().device("/dev/rtp")->model);
        ASSERT_NE(nullptr, model);
    }

    // Opens as the RTP slot does: read-only, blocking.
    int open()
    {
        int const fd = Board::open("/dev/rtp", O_RDONLY);
        EXPECT_GE(fd, 0);
        return fd;
    }
    // Packs p in the driver's layout and sends BEGIN_SESSION, returning the raw result: 0, or -1
    // with errno set.
    int begin(int fd, Board::rtp_connection_params const& p)
    {
        std::uint8_t record[Board::rtpConnectionParamsSize];
        Board::pack(p, record);
        return Board::ioctl(fd, Board::RTP_BEGIN_SESSION, record);
    }
    // The channel granted, or -1 with errno.
    std::int32_t addChannel(int fd, std::int32_t wanted = -1)
    {
        Board::rtp_channel_info info;
        // A wanted value of -1 asks the pool for any free channel; any other value asks for that
        // exact channel. On success the driver writes the granted channel back into the record.
        info.tdm = wanted;
        std::uint8_t record[Board::rtpChannelInfoSize];
        Board::pack(info, record);
        if (Board::ioctl(fd, Board::RTP_ADD_CHANNEL, record) != 0)
            return -1;
        return Board::unpack(record).tdm;
    }
    // Sends SET_EVENT for the given type, PD by default, with timeout; a session starts with PD
    // events off.
    int setPd(int fd, std::int32_t timeout, std::uint32_t type = Board::RTP_EVENT_PD)
    {
        Board::rtp_pd_params p;
        p.type = type;
        p.timeout = timeout;
        std::uint8_t record[Board::rtpPdParamsSize];
        Board::pack(p, record);
        return Board::ioctl(fd, Board::RTP_SET_EVENT, record);
    }
    int resetPd(int fd, std::uint32_t type = Board::RTP_EVENT_PD)
    {
        std::uint8_t word[Board::rtpEventTypeSize];
        // RESET_EVENT takes only the event type, packed as a single word.
        Board::packEventType(type, word);
        return Board::ioctl(fd, Board::RTP_RESET_EVENT, word);
    }
    void teardown(int fd)
    {
        // Sends each word of rtpTeardownSteps in order with no record; the model keeps them in the
        // session's teardown list as 10, 3, 11.
        for (Board::RequestWord w : Board::rtpTeardownSteps)
            EXPECT_EQ(0, Board::ioctl(fd, w, nullptr));
    }
    // A session begun and given a channel.
    int started(std::int32_t& tdm, std::uint32_t ssrc = 0x01020304)
    {
        // Each call opens a new descriptor, so each call makes a separate session in the model.
        int const fd = open();
        EXPECT_EQ(0, begin(fd, session(ssrc)));
        tdm = addChannel(fd);
        EXPECT_GE(tdm, 0);
        return fd;
    }
    std::string inspect()
    {
        // A fresh ControlSocket is made per call, and only the inspect text is returned.
        Board::Sim::ControlSocket control(board());
        bool follow = false;
        return control.execute("inspect /dev/rtp", follow);
    }

    RtpModel* model = nullptr;
};

TEST_F(SimRtp, ASessionIsBegunGivenAChannelAndSwitched)
{
    int const fd = open();
    ASSERT_EQ(0, begin(fd, session()));
    std::int32_t const tdm = addChannel(fd);
    // The pool's first grant is defaultFirstChannel, which inspect shows as 16384.
    EXPECT_EQ(RtpModel::defaultFirstChannel, tdm);
    EXPECT_EQ(0, Board::ioctl(fd, Board::RTP_INPUT_ON, nullptr));

    // holder returns the session holding a channel, or null when no session holds it.
    RtpModel::Session const* s = model->holder(tdm);
    ASSERT_NE(nullptr, s);
    EXPECT_TRUE(s->begun);
    EXPECT_EQ(session(), s->params);
    EXPECT_TRUE(s->input);
    EXPECT_EQ(0, Board::ioctl(fd, Board::RTP_INPUT_OFF, nullptr));
    EXPECT_FALSE(model->holder(tdm)->input);

    std::string const text = inspect();
    EXPECT_EQ(0u, text.find("ok\ndevice /dev/rtp\nmodel rtp\nopen 1\n")) << text;
    // The pool spans 16384..16447, 64 channels, and one is taken here, which leaves 63 free.
    EXPECT_NE(std::string::npos, text.find("\nchannels 16384..16447 free 63\n")) << text;
    EXPECT_NE(std::string::npos,
              text.find("\nsession /dev/rtp#1 begun dst=127.0.0.1:5004 src=0.0.0.0:5004 rx-pt=8 tx-pt=8 pfactor=0 "
                        "vad=0 crate=0 ssrc=0x01020304 ttl=0 tos=184 tdm=16384 input=off pd=off\n"))
        << text;
    Board::close(fd);
}

// Offsets traced from the expectations: dst_ip 0..3, dst_port 4..5, src_ip 8..11, src_port 12..13,
// rx_pt 14..15, tx_pt 16..17, packet_factor 18..19, vad 20, crate 21, ssrc 24..27, ttl 36..39 and
// tos 40..43, all big-endian; FF FF FF FF reads as tos -1.
TEST_F(SimRtp, TheDriversRecordIsReadAsPacked)
{
    // The begin record exactly as the engine receives it, byte for byte.
    std::uint8_t record[Board::rtpConnectionParamsSize] = {
        0x0A, 0x01, 0x02, 0x03, 0x13, 0x8C, 0, 0, 0x0A, 0x00, 0x00, 0x09, 0x17, 0x70, 0x00, 0x12,
        0x00, 0x04, 0x00, 0x03, 0x01, 0x00, 0, 0, 0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 0,
        0, 0, 0, 0, 0x00, 0x00, 0x00, 0x10, 0xFF, 0xFF, 0xFF, 0xFF};
    int const fd = open();
    ASSERT_EQ(0, Board::ioctl(fd, Board::RTP_BEGIN_SESSION, record));
    // This test has one open, so sessions() index 0 is its session, and params holds the record as
    // unpacked.
    Board::rtp_connection_params const p = model->sessions().at(0).params;
    EXPECT_EQ(0x0A010203u, p.dst_ip);
    EXPECT_EQ(5004, p.dst_port);
    EXPECT_EQ(0x0A000009u, p.src_ip);
    EXPECT_EQ(6000, p.src_port);
    EXPECT_EQ(18, p.rx_pt);
    EXPECT_EQ(4, p.tx_pt);
    EXPECT_EQ(3, p.packet_factor);
    EXPECT_EQ(1, p.vad);
    EXPECT_EQ(0, p.crate);
    EXPECT_EQ(0xCAFEBABEu, p.ssrc);
    EXPECT_EQ(16u, p.ttl);
    EXPECT_EQ(-1, p.tos);
    Board::close(fd);
}

TEST_F(SimRtp, ChannelsComeFromThePoolAndAWantedOneIsGrantedWhenFree)
{
    std::int32_t a = -1, b = -1;
    int const first = started(a);
    int const second = started(b);
    // The second session gets the next channel in pool order.
    EXPECT_EQ(RtpModel::defaultFirstChannel + 1, b);

    int const third = open();
    ASSERT_EQ(0, begin(third, session()));
    // A wanted channel already held by another session fails with EBUSY.
    EXPECT_EQ(-1, addChannel(third, a));
    EXPECT_EQ(EBUSY, errno);
    // A channel below the pool's first, or at first plus count (one past the last), fails with
    // EINVAL.
    EXPECT_EQ(-1, addChannel(third, RtpModel::defaultFirstChannel - 1));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(-1, addChannel(third, RtpModel::defaultFirstChannel + RtpModel::defaultChannelCount));
    EXPECT_EQ(EINVAL, errno);
    // A free wanted channel inside the pool is granted even when it is out of pool order.
    EXPECT_EQ(RtpModel::defaultFirstChannel + 10, addChannel(third, RtpModel::defaultFirstChannel + 10));
    // One channel per session.
    EXPECT_EQ(-1, addChannel(third));
    // The refusal is EBUSY, the same errno given for a channel held by another session.
    EXPECT_EQ(EBUSY, errno);
    for (int fd : {first, second, third})
        Board::close(fd);
}

TEST_F(SimRtp, AFullPoolRefusesTheNextSession)
{
    // With the pool cut to two channels before any session starts, the third session finds none
    // free and gets ENOSPC.
    model->channelCount = 2;
    std::int32_t a = -1, b = -1;
    int const first = started(a);
    int const second = started(b);
    int const third = open();
    ASSERT_EQ(0, begin(third, session()));
    EXPECT_EQ(-1, addChannel(third));
    EXPECT_EQ(ENOSPC, errno);
    // A session that ends gives its channel to the next.
    Board::close(first);
    // After the close and reap, channel a is free again and is the one the pool hands out next.
    board().reap();
    EXPECT_EQ(a, addChannel(third));
    Board::close(second);
    Board::close(third);
}

// The restart of a session: the old session must let its channel go before a new session
// asks for it. A duplicate of the old descriptor still open keeps the session, and its
// channel, alive.
TEST_F(SimRtp, TheChannelStaysTheSessionsUntilItIsTornDownOrItsLastDescriptorCloses)
{
    std::int32_t tdm = -1;
    int const old = started(tdm);
    // The duplicate refers to the same open, so closing old still leaves the session with one open
    // descriptor.
    int const duplicate = ::dup(old);
    Board::close(old);
    board().reap();

    int const next = open();
    ASSERT_EQ(0, begin(next, session()));
    // While the duplicate is open the channel stays held, so asking for it gives EBUSY.
    EXPECT_EQ(-1, addChannel(next, tdm));
    EXPECT_EQ(EBUSY, errno);

    // Tearing down through the duplicate frees the channel even though the descriptor is still
    // open.
    teardown(duplicate);
    EXPECT_EQ(tdm, addChannel(next, tdm));
    // The old session is still listed first because its duplicate is open; it keeps its teardown
    // steps in order and is no longer begun after the last one.
    EXPECT_EQ(std::vector<unsigned>({10, 3, 11}), model->sessions().at(0).teardown);
    EXPECT_FALSE(model->sessions().at(0).begun);
    Board::close(duplicate);
    Board::close(next);
}

TEST_F(SimRtp, TeardownStepsStopTheMediaFreeTheChannelAndEndTheSession)
{
    std::int32_t tdm = -1;
    int const fd = started(tdm);
    ASSERT_EQ(0, Board::ioctl(fd, Board::RTP_INPUT_ON, nullptr));
    ASSERT_EQ(0, setPd(fd, 3000));

    // The first step turns input and PD events off but keeps the channel.
    ASSERT_EQ(0, Board::ioctl(fd, Board::RTP_TEARDOWN_FIRST, nullptr));
    RtpModel::Session s = model->sessions().at(0);
    EXPECT_FALSE(s.input);
    EXPECT_FALSE(s.pd);
    EXPECT_EQ(tdm, s.tdm);

    // The second step releases the channel while the session stays begun.
    ASSERT_EQ(0, Board::ioctl(fd, Board::RTP_TEARDOWN_SECOND, nullptr));
    EXPECT_EQ(nullptr, model->holder(tdm));
    EXPECT_TRUE(model->sessions().at(0).begun);

    // The third step ends the session.
    ASSERT_EQ(0, Board::ioctl(fd, Board::RTP_TEARDOWN_THIRD, nullptr));
    EXPECT_FALSE(model->sessions().at(0).begun);
    // As the slot ends its teardown: events off, which needs no session.
    EXPECT_EQ(0, resetPd(fd));
    // Inspect shows the ended session as idle, with its channel gone and its teardown steps kept.
    std::string const text = inspect();
    EXPECT_NE(std::string::npos, text.find("\nsession /dev/rtp#1 idle tdm=-1 input=off pd=off teardown=10,3,11\n"))
        << text;

    // The open may begin again.
    EXPECT_EQ(0, begin(fd, session(7)));
    // Beginning again on the same open empties the kept teardown list, and the freed channel is
    // again the first one the pool grants.
    EXPECT_EQ(tdm, addChannel(fd));
    EXPECT_TRUE(model->sessions().at(0).teardown.empty());
    Board::close(fd);
}

struct Refusal {
    char const* what;
    Board::RequestWord word;
    bool begun;      // the session begun first
    bool withRecord; // a zero record given
    // The errno the request must fail with.
    int error;
};

void PrintTo(Refusal const& c, std::ostream* os)
{
    *os << c.what;
}

class SimRtpRefusals : public SimRtp, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SimRtpRefusals, ChangeNothing)
{
    Refusal const& r = GetParam();
    int const fd = open();
    if (r.begun) {
        ASSERT_EQ(0, begin(fd, session()));
    }
    // sessions().at(0) exists right after the open, even before BEGIN, so an open is listed as a
    // session entry from the start.
    RtpModel::Session const before = model->sessions().at(0);
    // A zeroed 64-byte record serves every case: for BEGIN it gives a zero destination, refused
    // with EINVAL, and for the event words it carries event type 0.
    std::uint8_t record[64] = {};
    // Clearing errno first stops a value left over from an earlier call from satisfying the check.
    errno = 0;
    EXPECT_EQ(-1, Board::ioctl(fd, r.word, r.withRecord ? record : nullptr));
    EXPECT_EQ(r.error, errno);
    RtpModel::Session const after = model->sessions().at(0);
    EXPECT_EQ(before.begun, after.begun);
    EXPECT_EQ(before.params, after.params);
    // No case gave the session a channel, input or PD beforehand, so after the refusal all three
    // must still be unset.
    EXPECT_EQ(-1, after.tdm);
    EXPECT_FALSE(after.input);
    EXPECT_FALSE(after.pd);
    Board::close(fd);
}

// A missing record gives EFAULT even on a begun session, and words that need a session give EINVAL
// on an open that was never begun. INPUT_ON also needs a channel, the bind word with a zero record
// gives ESRCH, and a voice word on /dev/rtp gives ENOTTY.
INSTANTIATE_TEST_SUITE_P(
    Board, SimRtpRefusals,
    ::testing::Values(Refusal{"beginWithoutRecord", Board::RTP_BEGIN_SESSION, false, false, EFAULT},
                      Refusal{"beginWithoutRemote", Board::RTP_BEGIN_SESSION, false, true, EINVAL},
                      Refusal{"addChannelWithoutSession", Board::RTP_ADD_CHANNEL, false, true, EINVAL},
                      Refusal{"addChannelWithoutRecord", Board::RTP_ADD_CHANNEL, true, false, EFAULT},
                      Refusal{"inputOnWithoutChannel", Board::RTP_INPUT_ON, true, false, EINVAL},
                      Refusal{"inputOnWithoutSession", Board::RTP_INPUT_ON, false, false, EINVAL},
                      Refusal{"inputOffWithoutSession", Board::RTP_INPUT_OFF, false, false, EINVAL},
                      Refusal{"setEventWithoutSession", Board::RTP_SET_EVENT, false, true, EINVAL},
                      Refusal{"setEventOfTypeZero", Board::RTP_SET_EVENT, true, true, EINVAL},
                      Refusal{"resetEventOfTypeZero", Board::RTP_RESET_EVENT, true, true, EINVAL},
                      Refusal{"resetEventWithoutRecord", Board::RTP_RESET_EVENT, true, false, EFAULT},
                      Refusal{"teardownWithoutSession", Board::RTP_TEARDOWN_FIRST, false, false, EINVAL},
                      Refusal{"bindToAnExtensionSessionOfProcessZero", Board::Ioc::iowr('R', 9, 8), true, true, ESRCH},
                      Refusal{"bindToAnExtensionSessionWithoutSession", Board::Ioc::iowr('R', 9, 8), false, true, EINVAL},
                      Refusal{"bindToAnExtensionSessionWithoutRecord", Board::Ioc::iowr('R', 9, 8), true, false, EFAULT},
                      Refusal{"voiceWord", Board::VOICE_CODEC_CHANNELS, true, true, ENOTTY}),
    [](auto const& info) { return std::string(info.param.what); });

TEST_F(SimRtp, ASecondBeginOnOneOpenIsRefused)
{
    int const fd = open();
    ASSERT_EQ(0, begin(fd, session(1)));
    // A second BEGIN on an open already begun fails with EBUSY and keeps the first params, ssrc 1.
    EXPECT_EQ(-1, begin(fd, session(2)));
    EXPECT_EQ(EBUSY, errno);
    EXPECT_EQ(1u, model->sessions().at(0).params.ssrc);
    Board::close(fd);
}

TEST_F(SimRtp, PdEventsReachOnlyTheirSessionWhileEnabledAndReadsNeverWait)
{
    std::int32_t a = -1, b = -1;
    int const first = started(a);
    int const second = started(b);
    Board::rtp_event_record pd;
    pd.type = Board::RTP_EVENT_PD;
    pd.value = 1;
    pd.timeout = 3000;

    // emit returns whether a record was posted; PD records are dropped until SET_EVENT enables
    // them for that session.
    EXPECT_FALSE(model->emit(a, pd)) << "PD events are off";
    ASSERT_EQ(0, setPd(first, 3000));
    // The timeout given to SET_EVENT is stored as the session's pdTimeout.
    EXPECT_EQ(3000, model->holder(a)->pdTimeout);
    EXPECT_TRUE(model->emit(a, pd));
    // A channel that no session holds takes no record.
    EXPECT_FALSE(model->emit(RtpModel::defaultFirstChannel + 40, pd)) << "no session holds it";

    // Opened without O_NONBLOCK, yet the read after the last record fails at once.
    std::uint8_t record[Board::rtpEventSize];
    // An event record is 36 bytes and reads back with type 1, value 1 and timeout 3000.
    ASSERT_EQ(36, Board::read(first, record, sizeof record));
    Board::rtp_event_record const got = Board::unpackEvent(record);
    EXPECT_EQ(1u, got.type);
    EXPECT_EQ(1, got.value);
    EXPECT_EQ(3000, got.timeout);
    EXPECT_EQ(-1, Board::read(first, record, sizeof record));
    EXPECT_EQ(EAGAIN, errno);
    // The second session received none of the first session's records, so its read fails at once
    // as well.
    EXPECT_EQ(-1, Board::read(second, record, sizeof record));
    EXPECT_EQ(EAGAIN, errno);

    ASSERT_EQ(0, resetPd(first));
    // After RESET_EVENT, PD records are dropped again.
    EXPECT_FALSE(model->emit(a, pd));
    // Other types are the driver's own; they are posted as they come.
    Board::rtp_event_record other;
    other.type = 2;
    // Type 2 is posted without SET_EVENT ever having enabled it.
    EXPECT_TRUE(model->emit(b, other));
    EXPECT_EQ(36, Board::read(second, record, sizeof record));
    Board::close(first);
    Board::close(second);
}

TEST_F(SimRtp, TheControlSocketInjectsEventRecordsAndShowsPd)
{
    std::int32_t tdm = -1;
    int const fd = started(tdm);
    ASSERT_EQ(0, setPd(fd, 500));
    Board::Sim::ControlSocket control(board());
    bool follow = false;
    // inject takes the record as nine 32-bit hex words, the 36 bytes of one event, and answers
    // with the count taken, 1 here. The first three words become type 1, value -1 and timeout
    // 0x1F4 = 500.
    EXPECT_EQ("ok 1 taken\n", control.execute("inject /dev/rtp 00000001 FFFFFFFF 000001F4 "
                                              "00000000 00000000 00000000 00000000 00000000 00000000",
                                              follow));
    std::uint8_t record[Board::rtpEventSize];
    ASSERT_EQ(36, Board::read(fd, record, sizeof record));
    Board::rtp_event_record const got = Board::unpackEvent(record);
    EXPECT_EQ(-1, got.value);
    EXPECT_EQ(500, got.timeout);
    // Inspect shows PD as on, with the timeout given to SET_EVENT.
    EXPECT_NE(std::string::npos, inspect().find(" tdm=16384 input=off pd=on(timeout=500)\n"));
    Board::close(fd);
}

TEST_F(SimRtp, TheLastCloseEndsTheSession)
{
    std::int32_t tdm = -1;
    int const fd = started(tdm);
    Board::close(fd);
    // Once the last descriptor closes and reap runs, the session leaves sessions() and all 64
    // channels show as free.
    board().reap();
    EXPECT_EQ(nullptr, model->holder(tdm));
    EXPECT_TRUE(model->sessions().empty());
    EXPECT_NE(std::string::npos, inspect().find("\nchannels 16384..16447 free 64\n"));
}

// ---- /dev/voice

class SimVoice : public SimTest {
protected:
    // Packs the codec id as one word and returns the ioctl result, which is the channel count
    // itself rather than a value written back.
    long query(int fd, std::uint32_t codec)
    {
        std::uint8_t word[Board::voiceCodecWordSize];
        Board::packCodec(codec, word);
        return Board::ioctl(fd, Board::VOICE_CODEC_CHANNELS, word);
    }
};

TEST_F(SimVoice, TheCountIsTheResultOfTheRequest)
{
    int const fd = Board::open("/dev/voice", O_RDONLY);
    ASSERT_GE(fd, 0);
    // The power-on counts differ per codec, and G.711 MCC starts at 0.
    EXPECT_EQ(16, query(fd, Board::VOICE_CODEC_G729));
    EXPECT_EQ(8, query(fd, Board::VOICE_CODEC_G723));
    EXPECT_EQ(32, query(fd, Board::VOICE_CODEC_G711));
    EXPECT_EQ(0, query(fd, Board::VOICE_CODEC_G711_MCC));
    EXPECT_EQ(24, query(fd, Board::VOICE_CODEC_UNIVERSAL));
    // The word is left as it was: the count is only the result.
    std::uint8_t word[Board::voiceCodecWordSize];
    Board::packCodec(Board::VOICE_CODEC_G711, word);
    EXPECT_EQ(32, Board::ioctl(fd, Board::VOICE_CODEC_CHANNELS, word));
    // The word still holds the codec id after the call, so the count is never written back into
    // it.
    EXPECT_EQ(Board::VOICE_CODEC_G711, Board::load32be(word));

    auto* model = dynamic_cast<VoiceModel*>(board().device("/dev/voice")->model);
    ASSERT_NE(nullptr, model);
    // counts is keyed by codec id and read on every request, so changing it changes the very next
    // answer.
    model->counts[Board::VOICE_CODEC_G729] = 3;
    EXPECT_EQ(3, query(fd, Board::VOICE_CODEC_G729));
    Board::close(fd);
}

TEST_F(SimVoice, RefusesUnknownCodecsMissingRecordsAndOtherWords)
{
    int const fd = Board::open("/dev/voice", O_RDONLY);
    // Inspect lists the codec ids as 1, 2, 4, 8 and 65, so id 3 is unknown and is refused with
    // EINVAL.
    EXPECT_EQ(-1, query(fd, 3));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(-1, Board::ioctl(fd, Board::VOICE_CODEC_CHANNELS, nullptr));
    EXPECT_EQ(EFAULT, errno);
    std::uint8_t word[4] = {0, 0, 0, 4};
    // An RTP word on /dev/voice gives ENOTTY, just as a voice word does on /dev/rtp.
    EXPECT_EQ(-1, Board::ioctl(fd, Board::RTP_BEGIN_SESSION, word));
    EXPECT_EQ(ENOTTY, errno);
    Board::close(fd);
}

TEST_F(SimVoice, InspectListsTheCounts)
{
    Board::Sim::ControlSocket control(board());
    bool follow = false;
    // Inspect lists each codec with its id and count in id order, and nothing in this test opened
    // /dev/voice.
    std::string const text = control.execute("inspect /dev/voice", follow);
    EXPECT_EQ("ok\ndevice /dev/voice\nmodel voice\nopen 0\nopened 0\n"
              "codec g711 id=1 channels=32\ncodec g723 id=2 channels=8\ncodec g729 id=4 channels=16\n"
              "codec g711mcc id=8 channels=0\ncodec universal id=65 channels=24\n.\n",
              text);
}

} // namespace
