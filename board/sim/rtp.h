#ifndef BOARD_SIM_RTP_H
#define BOARD_SIM_RTP_H
// Internal to the simulated board: the kernel RTP engine "/dev/rtp" (words and records of
// board/rtp.h). Every open may carry one session. A session is begun with its record, then
// given one TDM channel out of the engine's pool (firstChannel .. firstChannel + channelCount
// - 1); its input is switched on and off, its PD events enabled and disabled, and it is torn
// down in three steps: 10 stops the media (input and PD events off), 3 gives the channel back,
// 11 ends the session, after which the open may begin a new one. The last close of an open
// ends its session and frees its channel, whatever steps came before: until then the channel
// stays the session's, so another session asking for it is refused.
//
// Refusals (the request changes nothing):
//   a record request without a record                                     EFAULT
//   begin on an open whose session is already begun                       EBUSY
//   begin without a remote address or remote port                        EINVAL
//   add-channel, input on/off, set-event or a teardown step without a
//     begun session; input on without a channel; an event type not PD    EINVAL
//   add-channel on a session that holds a channel already                 EBUSY
//   add-channel asking for a channel outside the pool                     EINVAL
//   add-channel asking for a channel another session holds                EBUSY
//   add-channel for any channel when none is free                         ENOSPC
//   a bind to an extension session without a begun session               EINVAL
//   a bind naming another process, no open descriptor, or a descriptor
//     that is no "/dev/rtp_ext" session                                   ESRCH, EBADF, EINVAL
//   any other word                                                        ENOTTY
// The bind to an extension session (9) names it by descriptor number in this process, looked
// up when the bind comes; a later bind replaces it.
// Disabling PD events needs no session, so a teardown may end with it.
//
// Reads never wait: one 36-byte event record per read, EAGAIN when none is pending, whatever
// the open's flags. Event records reach a session by emit() (a PD record only while its PD
// events are on) or, unchecked, to every open by the control socket's "inject /dev/rtp HEX".

#include "board/rtp.h"
#include "board/sim/model.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Board {
namespace Sim {

class RtpModel : public Model {
public:
    // What an open holds, as tests see it.
    struct Session {
        unsigned open = 0;          // the open's number ("/dev/rtp#N")
        bool begun = false;
        rtp_connection_params params;
        std::int32_t tdm = -1;      // the channel held, -1 none
        bool input = false;
        bool pd = false;
        std::int32_t pdTimeout = 0;
        std::vector<unsigned> teardown; // the teardown steps taken (10, 3, 11), in order
        bool bss = false;           // the channel was asked for with best-signal selection
        std::string ext;            // the extension session bound to, "/dev/rtp_ext#4"
    };

    static constexpr std::int32_t defaultFirstChannel = 16384;
    static constexpr std::int32_t defaultChannelCount = 64;

    char const* name() const override { return "rtp"; }
    int onOpen(Channel& ch) override;
    void onClose(Channel& ch) override;
    long onRequest(Channel& ch, RequestWord word, RequestArg const& arg) override;
    bool readsWait() const override { return false; }
    void inspect(std::ostream& out) const override;

    // Posts an event record to the session holding `tdm`; false when no session holds it, the
    // record is a PD one and the session's PD events are off, or the server's side is full.
    bool emit(std::int32_t tdm, rtp_event_record const& event);

    // Every open, oldest first.
    std::vector<Session> sessions() const;
    // The session holding `tdm`; null when none does.
    Session const* holder(std::int32_t tdm) const;
    // Requests taken so far, by word (refused ones included).
    unsigned long count(RequestWord word) const;

    // The engine's channel pool; changed only while nothing is open.
    std::int32_t firstChannel = defaultFirstChannel;
    std::int32_t channelCount = defaultChannelCount;

private:
    struct State;

    State& state(Channel& ch);
    long begin(State& s, std::uint8_t* record);
    long addChannel(Channel& ch, std::uint8_t* record);
    void release(State& s);
    Channel* channelOf(std::int32_t tdm) const;

    std::vector<Channel*> opens;
    std::map<std::int32_t, Channel*> held; // channel -> the open holding it
    std::map<RequestWord, unsigned long> counts;
};

} // namespace Sim
} // namespace Board

#endif
