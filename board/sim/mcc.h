#ifndef BOARD_SIM_MCC_H
#define BOARD_SIM_MCC_H
// Internal to the simulated board: the multichannel HDLC controller "/dev/mcc/ctl" (words and
// records of board/mcc.h). Every open may allocate one channel of a kind (data, BRI,
// transparent; an SS7 channel draws on the data channels); the channel then has a TDM switch
// channel of the controller's pool (firstChannel ..), which the timeslot request returns. The
// channel-count request works on any open. The last close frees the channel.
//
// Frames go one per read or write. Each channel has two queues of queueLimit frames:
//   - towards the server: frames from the far end wait here until the server's side of the
//     open has room; a frame that finds the queue full is refused, counted (rx-dropped) and
//     put in the trace, never lost without a word;
//   - towards the far end: the server's writes wait here until the far end takes them; a write
//     that finds the queue full fails with EAGAIN, and the open does not poll writable to the
//     server (the seam's poll) until the far end has taken a frame.
// The far end is the control socket ("mcc send", "mcc take") or a program on the channel's
// line side: a Unix-domain SOCK_SEQPACKET socket ("mcc line") on which one peer at a time
// reads and writes the channel's frames, one frame a record. While the queue towards the server
// is full the line is not read, so a peer that sends faster than the server drains is held back
// instead of losing frames.
//
// The server's descriptor is a real socket: what the server writes to it directly (not through
// the seam, as a copy loop does) is taken as its writes are, while the queue towards the far end
// has room, so a full queue holds the writer back through its socket; what it reads directly
// finds the frames posted for it, and frames that found its side full are posted again as soon
// as it has room. On a transparent channel, which carries a byte stream, far-end frames reach
// the server in pieces of at most the allocation's receive packet size.
//
// Refusals (the request changes nothing):
//   allocate or counts without a record                                    EFAULT
//   allocate on an open that holds a channel                               EBUSY
//   allocate of a type outside 0..3, or a packet size not above 0          EINVAL
//   allocate when no channel of the kind is free                           ENOSPC
//   timeslot before allocate; a write before allocate or of no bytes       EINVAL
//   a write longer than 65536 bytes                                        EMSGSIZE
//   any other word                                                         ENOTTY

#include "board/mcc.h"
#include "board/sim/model.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Board {
namespace Sim {

class Core;

class MccModel : public Model {
public:
    // What an open holds, as tests see it.
    struct Info {
        unsigned open = 0;
        bool allocated = false;
        mcc_allocate record;
        std::int32_t tdm = -1;
        std::size_t toServer = 0;     // frames waiting for the server
        std::size_t toFarEnd = 0;     // frames waiting for the far end
        unsigned long rxDropped = 0;  // far-end frames refused with the queue full
        unsigned long txBlocked = 0;  // server writes refused with EAGAIN
        unsigned long txDropped = 0;  // direct writes dropped: no channel yet, or too long
        bool lineConnected = false;
    };

    static constexpr std::int32_t defaultFirstChannel = 256;
    static constexpr std::size_t defaultQueueLimit = 64;
    static constexpr std::size_t maxFrame = 65536;

    MccModel();
    ~MccModel() override;

    char const* name() const override { return "mcc"; }
    int onOpen(Channel& ch) override;
    void onClose(Channel& ch) override;
    long onRequest(Channel& ch, RequestWord word, RequestArg const& arg) override;
    void onRead(Channel& ch) override;
    long onWrite(Channel& ch, std::uint8_t const* data, std::size_t length) override;
    bool writeReady(Channel& ch) const override;
    void inspect(std::ostream& out) const override;

    // The far end sends a frame on the channel with TDM channel `tdm`. 0 when queued, else an
    // errno: ENOENT no such channel, EMSGSIZE empty or too long, ENOBUFS the queue is full.
    int send(std::int32_t tdm, std::string const& frame);
    // The next frame the server wrote towards the far end; false when none waits.
    bool take(std::int32_t tdm, std::string& frame);
    // Makes the channel's line side listen at `path` (replacing an earlier one); 0 or an errno.
    int line(std::int32_t tdm, std::string const& path);

    std::vector<Info> channels() const;
    Info const* find(std::int32_t tdm) const;

    // The control socket's "mcc ..." commands; `directory` is where line sockets are made.
    static std::string command(Core& core, std::vector<std::string> const& words, std::string const& directory);
    // The far end's commands on the channel with TDM channel `tdm`, from the verb on: "send HEX",
    // "take" and "line" (whose socket is made at `linePath`); the answer, or an empty text for
    // words that are none of these.
    std::string farEndCommand(std::int32_t tdm, std::vector<std::string> const& words, std::string const& linePath);

    // The controller's pool and counts; changed only while nothing is open.
    std::int32_t firstChannel = defaultFirstChannel;
    std::int32_t dataChannels = 32;
    std::int32_t briChannels = 8;
    std::int32_t transparentChannels = 16;
    std::size_t queueLimit = defaultQueueLimit;

private:
    struct State;
    State* state(Channel& ch) const;
    State* byTdm(std::int32_t tdm) const;
    std::int32_t freeChannel(std::int32_t type) const;
    std::int32_t limitOf(std::int32_t type) const;

    std::vector<State*> opens;
};

} // namespace Sim
} // namespace Board

#endif
