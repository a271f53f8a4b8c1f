#ifndef BOARD_SIM_FAULTS_H
#define BOARD_SIM_FAULTS_H
// Internal to the simulated board: faults armed on a device path (or interface name, or status
// file). Each fires on the calls it matches, a given number of times or until cleared; the
// earliest armed fault that matches a call is the one used. A hang-up fires on the loop's polls:
// every descriptor of the device is reported hung up (POLLHUP, and not readable) by each poll
// that includes one, which counts as one use.

#include "board/device.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Board {
namespace Sim {

struct Fault {
    enum Kind { Open, Request, Write, ReadShort, ReadEmpty, ReadError, HangUp };

    Kind kind = Open;
    std::string path;
    bool anyWord = true;       // Request: every word, or only `word`
    RequestWord word = 0;
    int error = 0;             // Open, Request, Write, ReadError: the errno the call fails with
    std::size_t length = 0;    // ReadShort: the most a read returns of a record
    int remaining = -1;        // calls left; -1 until cleared

    // "open /dev/dtmf ENODEV", "ioctl /dev/hal 0x40144D00 EIO 2 left", "read /dev/dsp short 3",
    // "read /dev/dsp EIO", "hangup /dev/dsp".
    std::string describe() const;
};

class Faults {
public:
    // More are refused: the control socket must not let a client grow the server without end.
    static constexpr std::size_t maxArmed = 256;

    // False when `maxArmed` faults are armed already.
    bool add(Fault const& f);
    // The armed fault a call of this kind on the path would meet, or null. Read faults of
    // any kind match Kind ReadShort, ReadEmpty and ReadError alike.
    Fault const* find(Fault::Kind kind, std::string const& path, RequestWord word = 0) const;
    // Counts one use of a fault that find() returned (which is disarmed when it has no uses left).
    void use(Fault const* f);
    // Disarms the faults of the path, or all when it is empty; returns how many.
    std::size_t clear(std::string const& path = std::string());
    std::vector<Fault> const& armed() const { return faults; }
    // Some fault of this kind is armed, on any path.
    bool any(Fault::Kind kind) const;

private:
    std::vector<Fault> faults;
};

} // namespace Sim
} // namespace Board

#endif
