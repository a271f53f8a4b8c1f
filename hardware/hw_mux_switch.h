#ifndef HARDWARE_HW_MUX_SWITCH_H
#define HARDWARE_HW_MUX_SWITCH_H
// The TDM switch of the connect rules and the slot table (server/slot_connect.h) standing on the
// process's HwMux. The program installs it once, before the first controller connects:
//     TdmSwitch::Install(HwMuxSwitch::instance());
// Each call goes to HwMux::instance(), so installing it opens nothing by itself.

#include "server/slot_connect.h"

#include <string>

class HwMuxSwitch : public TdmSwitch {
public:
    static HwMuxSwitch* instance();

    bool Connect(int src, int dst) override;
    bool Disconnect(int ch) override;
    void ReleaseDisconnectFailed(std::string const& receiver, int ch) override;
};

#endif
