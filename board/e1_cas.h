#ifndef BOARD_E1_CAS_H
#define BOARD_E1_CAS_H
// The board's "/dev/e1-cas" device: channel-associated signalling on the E1 trunks. Records are
// big-endian (record.h).
//
// cas_channel record (12 bytes), also what read() gives for every change of received bits:
//   0  int32  path (the trunk)
//   4  int32  timeslot
//   8  uint8  rx, the received signalling bits
//   9  uint8  tx, the transmitted signalling bits
//   10 2      zero
// Channel command record (16 bytes): a cas_channel record (rx 0, tx the bits to send or 0)
// followed by an int32 close flag: 0 opens the channel, 1 closes it.
// The trunk open and close requests take the trunk number as their argument value.

#include "board/device.h"
#include "board/request_word.h"

#include <cstddef>

namespace Board {
namespace E1Cas {

constexpr char const* path = "/dev/e1-cas";

// Opens CAS on a trunk.                                   0x80044300
constexpr RequestWord openTrunk = Ioc::iow('C', 0, 4);
// Closes CAS on a trunk.                                  0x80044301
constexpr RequestWord closeTrunk = Ioc::iow('C', 1, 4);
// Reads one channel's bits (a cas_channel record).        0xC00C4303
constexpr RequestWord readBits = Ioc::iowr('C', 3, 12);
// Opens or closes CAS on one channel (a command record).  0xC0104304
constexpr RequestWord channelCommand = Ioc::iowr('C', 4, 16);

constexpr std::size_t channelRecordSize = 12;
constexpr std::size_t commandRecordSize = 16;

} // namespace E1Cas
} // namespace Board

#endif
