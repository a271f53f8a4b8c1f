#ifndef BOARD_DTMF_H
#define BOARD_DTMF_H
// The board's "/dev/dtmf" device: the DSP tone functions of each timeslot (DTMF and IVA
// detectors, DTMF rejection, the line echo canceller, the tone generator and SELCAL dialling)
// and the detector events it delivers. Records go by address, big-endian (record.h); the
// requests marked "value" take the timeslot as the plain argument. Data always flows from the
// server to the driver.
//
// Detector record (20 bytes):   timeslot u32, twist u32, ratio u32, silence u32, noise u32.
// Enable record (8 bytes):      timeslot u32, event id u32.
// IVA record (8 bytes):         timeslot u32, det_lvl_dB i32.
// Generator record (12 bytes):  timeslot u32, freq1 u16, freq2 u16, amp1 u16, amp2 u16.
// SELCAL record (12 bytes):     timeslot u32, amp u16, four sign characters, two zero bytes.
// Event record (16 bytes, read): code u32, timeslot u32, timestamp u32, event id u32.

#include "board/device.h"
#include "board/request_word.h"

#include <cstddef>

namespace Board {
namespace Dtmf {

// Configures the DTMF detector of a timeslot.         0x40144202 record
constexpr RequestWord configureDetector = Ioc::ior('B', 2, 20);
// Switches the DTMF detector on with an event id.      0x40084203 record
constexpr RequestWord enableDetector = Ioc::ior('B', 3, 8);
// Switches the DTMF detector off.                      0x40044204 value
constexpr RequestWord disableDetector = Ioc::ior('B', 4, 4);
// Sets the tone generator.                             0x400C4205 record
constexpr RequestWord dial = Ioc::ior('B', 5, 12);
// Line echo canceller on and off.                      0x40044206, 0x40044207 value
constexpr RequestWord lmsOn = Ioc::ior('B', 6, 4);
constexpr RequestWord lmsOff = Ioc::ior('B', 7, 4);
// DTMF rejection on and off.                           0x40044209, 0x4004420A value
constexpr RequestWord rejectionEnable = Ioc::ior('B', 9, 4);
constexpr RequestWord rejectionDisable = Ioc::ior('B', 10, 4);
// IVA detector on and off.                             0x4004420B, 0x4004420C value
constexpr RequestWord ivaEnable = Ioc::ior('B', 11, 4);
constexpr RequestWord ivaDisable = Ioc::ior('B', 12, 4);
// Configures the IVA detector.                         0x4008420D record
constexpr RequestWord ivaConfigure = Ioc::ior('B', 13, 8);
// Plays a SELCAL sequence.                             0x400C420E record
constexpr RequestWord selcalDial = Ioc::ior('B', 14, 12);

constexpr std::size_t detectorRecordSize = 20;
constexpr std::size_t enableRecordSize = 8;
constexpr std::size_t ivaRecordSize = 8;
constexpr std::size_t generatorRecordSize = 12;
constexpr std::size_t selcalRecordSize = 12;
constexpr std::size_t eventRecordSize = 16;

// Detector codes up to this one come from the DTMF detector (digits, CED 17, CNG 18); the IVA
// detector reports its code (1..20, ring-off 21) in the second byte.
constexpr unsigned lastDtmfCode = 127;

} // namespace Dtmf
} // namespace Board

#endif
