#ifndef BOARD_SIM_DSP_DATA_H
#define BOARD_SIM_DSP_DATA_H
// Internal to the simulated board: the QSIG port of "/dev/dsp-data" (words and records of
// board/dsp_data.h). The port has one D channel, on TDM switch channel dChannel, and three B
// channels on the channels after it.
//
// The open that asks for the D channel's timeslot first holds the D channel until its last
// close; its reads and writes are the D channel's frames, queued both ways and reached from
// the far end exactly as an MCC channel's are (board/sim/mcc.h: the queue limits, EAGAIN and
// held-back write readiness towards the line, "send", "take" and the line-side socket). A B
// channel belongs to the open that added it until that open removes it or is last closed.
//
// Refusals (the request changes nothing):
//   the timeslot request while another open holds the D channel                EBUSY
//   add or remove without a record                                             EFAULT
//   add or remove of a B channel outside 0..2                                  EINVAL
//   add of a B channel that is added already                                   EBUSY
//   remove of a B channel this open has not added                              ENOENT
//   a write on an open without the D channel (its reads find nothing)          EINVAL
//   any other word                                                             ENOTTY

#include "board/sim/mcc.h"
#include "board/sim/model.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Board {
namespace Sim {

class Core;

class DspDataModel : public Model {
public:
    static constexpr std::int32_t defaultDChannel = 240;

    DspDataModel();

    char const* name() const override { return "dsp-data"; }
    int onOpen(Channel& ch) override;
    void onClose(Channel& ch) override;
    long onRequest(Channel& ch, RequestWord word, RequestArg const& arg) override;
    void onRead(Channel& ch) override;
    long onWrite(Channel& ch, std::uint8_t const* data, std::size_t length) override;
    bool writeReady(Channel& ch) const override;
    void inspect(std::ostream& out) const override;

    // The D channel's TDM channel and B channel n's.
    std::int32_t dChannel() const { return frames.firstChannel; }
    std::int32_t bChannel(std::int32_t n) const { return dChannel() + 1 + n; }
    // The open holding the D channel, or null; the open holding B channel n, or null.
    Channel const* dOwner() const { return dHolder; }
    Channel const* bOwner(std::int32_t n) const { return bHolders[static_cast<std::size_t>(n)]; }
    // The D channel's frame queues and far end.
    MccModel& dFrames() { return frames; }

    // The control socket's "dsp-data ..." commands; `directory` is where the line socket is made.
    static std::string command(Core& core, std::vector<std::string> const& words, std::string const& directory);

private:
    long takeDChannel(Channel& ch);

    // The D channel is one MCC-like frame channel: its queues, far end and line side.
    MccModel frames;
    Channel* dHolder = nullptr;
    std::array<Channel*, 3> bHolders{};
};

} // namespace Sim
} // namespace Board

#endif
