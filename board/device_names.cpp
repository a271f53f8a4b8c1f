#include "board/device_names.h"

namespace {

// Named arrays rather than literals in the functions: one object each, so every call returns
// the same pointer.
char const voiceDevice[] = "/dev/voice";
char const mixerDevice[] = "/dev/mixer";
char const dtmfDevice[] = "/dev/dtmf";
char const dspDevice[] = "/dev/dsp";
char const rtpDevice[] = "/dev/rtp";
char const modemDevice[] = "/dev/mctl";
char const maintenanceDevice[] = "/dev/maintenance";

} // namespace

char const* GetVoiceDevName()
{
    return voiceDevice;
}

char const* GetMixerDevName()
{
    return mixerDevice;
}

char const* GetDTMFDevName()
{
    return dtmfDevice;
}

char const* GetDSPDevName()
{
    return dspDevice;
}

char const* GetRtpDevName()
{
    return rtpDevice;
}

char const* GetModemDevName()
{
    return modemDevice;
}

char const* GetMaintenance()
{
    return maintenanceDevice;
}
