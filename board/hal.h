#ifndef BOARD_HAL_H
#define BOARD_HAL_H
// The board's "/dev/hal" device: its TDM switch requests and their records. Every record is
// passed by address and laid out big-endian (record.h).
//
// Connect record (8 bytes):        output channel int32, source channel int32.
// Channel record (4 bytes):        the channel int32.
// Channel/value record (8 bytes):  channel int32, value int32 (the byte in the low 8 bits):
//                                  the byte to send, or the byte read back.
//
// The same device selects the TDM buses' clock source (argument: the address of an int32
// source number) and reaches the BRI line interfaces' registers over SPI:
// Register record (3 bytes):       port, register, value (one unsigned byte each). A write
//                                  sends the value; a read returns the register's value as the
//                                  request's result (the record's value byte is preset to 255).
// A "/dev/hal" without SPI answers the register requests with ENODEV.
//
// The same device reads the DIP switches and the power state and sets the front-panel LEDs;
// each of those requests takes the address of one byte: the driver fills it for the DIP and
// power reads (the caller presets it to 0), and reads it for the LEDs.

#include "board/device.h"
#include "board/request_word.h"

#include <cstddef>

namespace Board {
namespace Hal {

constexpr char const* path = "/dev/hal";

// Feeds an output from a source.                        0x80084D02
constexpr RequestWord muxConnect = Ioc::iow('M', 2, 8);
// Switches an output off.                               0x80044D03
constexpr RequestWord muxDisable = Ioc::iow('M', 3, 4);
// Sends a constant byte on an output.                   0xC0084D04
constexpr RequestWord muxConstant = Ioc::iowr('M', 4, 8);
// Reads the byte currently on a channel.                0xC0084D05
constexpr RequestWord muxRead = Ioc::iowr('M', 5, 8);

// Selects the bus clock source.                         0x80044301
constexpr RequestWord clockSelect = Ioc::iow('C', 1, 4);
// Reads one BRI line interface register.                0xC0034203
constexpr RequestWord spiRead = Ioc::iowr('B', 3, 3);
// Writes one BRI line interface register.               0xC0034204
constexpr RequestWord spiWrite = Ioc::iowr('B', 4, 3);

// Reads the DIP switches (0 to 255).                    0xC0014205
constexpr RequestWord dipRead = Ioc::iowr('B', 5, 1);
// Reads the power state: 0 and 3 both supplies, 1 standby, 2 main, 4 and above unknown.
//                                                       0xC0014206
constexpr RequestWord powerRead = Ioc::iowr('B', 6, 1);
// Sets the front-panel LEDs: two bits a framer n (0 to 3), bit 2n+1 its line, bit 2n its link.
//                                                       0xC0014207
constexpr RequestWord ledWrite = Ioc::iowr('B', 7, 1);

constexpr std::size_t connectRecordSize = 8;
constexpr std::size_t channelRecordSize = 4;
constexpr std::size_t channelValueRecordSize = 8;
constexpr std::size_t clockRecordSize = 4;
constexpr std::size_t registerRecordSize = 3;
constexpr std::size_t byteRecordSize = 1;

// The BRI line interfaces: ports 0 .. spiPorts - 1.
constexpr int spiPorts = 8;

} // namespace Hal
} // namespace Board

#endif
