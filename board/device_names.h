#ifndef BOARD_DEVICE_NAMES_H
#define BOARD_DEVICE_NAMES_H
// The device paths handed out by name, so that the slots and services that open these devices
// do not spell them. Each returns the same constant, NUL-terminated text on every call, alive
// for the whole process.

char const* GetVoiceDevName();   // "/dev/voice"
char const* GetMixerDevName();   // "/dev/mixer"
char const* GetDTMFDevName();    // "/dev/dtmf"
char const* GetDSPDevName();     // "/dev/dsp"
char const* GetRtpDevName();     // "/dev/rtp"
char const* GetModemDevName();   // "/dev/mctl"
char const* GetMaintenance();    // "/dev/maintenance"

#endif
