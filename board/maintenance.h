#ifndef BOARD_MAINTENANCE_H
#define BOARD_MAINTENANCE_H
// The board's "/dev/maintenance" device: the E1 framers' synchronization status and the trunk
// clock (TCLK) mask. Records are big-endian (record.h).
//
// Status record (80 bytes, passed by address, zero-filled by the caller):
//   0  int32  trunk (in)
//   4  32     not used
//   36 int32  slips (out)
//   40 int32  lossBF (out)
//   44 int32  lossCarrier (out)
//   48 int32  lossAIS (out)
//   52 int32  lossRAI (out)
//   56 20     not used
//   76 int32  trunk state (out): 0 normal, 1 lossBF, 2 lossCarrier, 3 ais, 4 rai, 5 unknown,
//             6 disabled
// The TCLK request takes the mask itself as its argument value: bit n set, trunk n is a clock
// slave.

#include "board/device.h"
#include "board/request_word.h"

#include <cstddef>

namespace Board {
namespace Maintenance {

// Reads one trunk's synchronization status.              0xC0504D03
constexpr RequestWord syncStatus = Ioc::iowr('M', 3, 80);
// Sets the TCLK mask.                                     0xC0044D0B
constexpr RequestWord setTclk = Ioc::iowr('M', 11, 4);

constexpr int trunks = 4;

constexpr std::size_t statusRecordSize = 80;
constexpr std::size_t offTrunk = 0;
constexpr std::size_t offSlips = 36;
constexpr std::size_t offLossBF = 40;
constexpr std::size_t offLossCarrier = 44;
constexpr std::size_t offLossAIS = 48;
constexpr std::size_t offLossRAI = 52;
constexpr std::size_t offState = 76;

} // namespace Maintenance
} // namespace Board

#endif
