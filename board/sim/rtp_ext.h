#ifndef BOARD_SIM_RTP_EXT_H
#define BOARD_SIM_RTP_EXT_H
// Internal to the simulated board: the RTP header-extension engine "/dev/rtp_ext" (words and
// records of board/rtp_ext.h). Every open is one extension session. It is initialised with its
// profile record, bound to an RTP session of "/dev/rtp" and released from it, asked for the
// source of the next content, and given a source filter or rid of it; every such request (a
// source request only when a content waits) is kept, in order (the newest `keptRecords`). The
// server's writes are the extension contents it sends: each is kept with the loop's clock (the
// newest `keptWrites`).
//
// The RTP session named in an attach is looked up when the attach comes, by descriptor number
// in this process (process id -1 or ours): the creator of a session may close its descriptor
// right after, and its number may then be another open's.
//
// Refusals (the request changes nothing):
//   a record request without a record                                   EFAULT
//   a second init                                                       EBUSY
//   attach, filter or a write before init                               EINVAL
//   attach while bound                                                  EBUSY
//   attach naming another process                                       ESRCH
//   attach naming no open descriptor                                    EBADF
//   attach naming a descriptor that is no RTP session                   EINVAL
//   detach while not bound                                              EINVAL
//   a write of nothing, or of more than maxContent bytes                EINVAL, EMSGSIZE
//   any other word                                                      ENOTTY
//
// The far end's contents reach a session from outside (deliver(), the control socket's
// "rtpext send") with the address and SSRC of the RTP source that sent them, and queue there
// (at most `queueLimit`); the server reads them one a read, in order, and the source request
// describes the one the next read gives (its result is that content's length; 0 and a zero
// record when nothing waits). Reads never wait: with nothing waiting a read gives 0. The source
// filter is kept and shown; it holds back no extension content (only audio would be). The
// control socket's plain "inject /dev/rtp_ext HEX" posts a record with no source behind it.

#include "board/rtp_ext.h"
#include "board/sim/model.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace Board {
namespace Sim {

class Core;

// The open behind descriptor `fd` of process `pid` (-1: this process) when it is one of the
// device at `path`: 0, or minus ESRCH (another process), EBADF (no open descriptor) or EINVAL
// (another device's).
long resolveOpen(std::int32_t fd, std::int32_t pid, char const* path, Channel*& found);

class RtpExtModel : public Model {
public:
    static constexpr std::size_t maxContent = 1024;
    static constexpr std::size_t keptWrites = 64;
    static constexpr std::size_t keptRecords = 64;
    static constexpr std::size_t queueLimit = 64;

    struct Written {
        std::string bytes;
        std::uint32_t ms = 0; // the loop's clock when written
    };
    struct FarEnd {
        std::string bytes;
        std::uint32_t addr = 0;
        std::uint32_t ssrc = 0;
    };
    // What an open holds, as tests see it.
    struct Session {
        unsigned open = 0;                // "/dev/rtp_ext#N"
        bool initialised = false;
        rtp_ext_init_params init;
        bool bound = false;
        rtp_ext_attach_session_params attach; // the last attach taken
        std::string rtp;                  // the RTP open it is bound to, "/dev/rtp#3"
        bool filtered = false;
        std::uint32_t filter = 0;
        std::deque<std::string> records;  // "init ...", "attach ...", "detach", "source ...", "filter ...", "unfilter"
        unsigned long writes = 0;
        std::deque<Written> written;
        std::deque<FarEnd> waiting;       // the far end's contents not read yet, the next first
        unsigned long delivered = 0;      // far-end contents the server has read
    };

    char const* name() const override { return "rtp_ext"; }
    int onOpen(Channel& ch) override;
    void onClose(Channel& ch) override;
    long onRequest(Channel& ch, RequestWord word, RequestArg const& arg) override;
    long onWrite(Channel& ch, std::uint8_t const* data, std::size_t length) override;
    bool readsWait() const override { return false; }
    bool emptyReadsZero() const override { return true; }
    void onRead(Channel& ch) override;
    void inspect(std::ostream& out) const override;

    // A content of the far end, sent by the RTP source addr (a number, 127.0.0.1 is 0x7F000001)
    // and SSRC, for the session of open `open`. Empty when queued, else why not.
    std::string deliver(unsigned open, std::uint32_t addr, std::uint32_t ssrc, std::string const& content);

    // Every open, oldest first; the session of one open (null when there is none).
    std::vector<Session> sessions() const;
    Session const* session(unsigned open) const;

    // The control socket's "rtpext" commands.
    static std::string command(Core& core, std::vector<std::string> const& words);

private:
    struct State;

    State& state(Channel& ch);
    long attach(State& s, std::uint8_t const* record);
    void note(State& s, std::string const& record);

    std::vector<Channel*> opens;
};

} // namespace Sim
} // namespace Board

#endif
