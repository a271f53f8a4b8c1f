#ifndef HARDWARE_BUS_TEST_H
#define HARDWARE_BUS_TEST_H
// The controller's shared-bus test (testBpc): over a run of channels of one of the sixteen
// shared buses it checks the bytes another party sends, writes bytes and reads them back, or
// switches the channels off. The bytes are the low 8 bits of the C library's random() after
// srandom(seed), so the party at the far end of the bus computes the same ones; nothing else
// in the server may draw from that sequence. A test runs to its end inside the command,
// pause included, and answers it.

#include "server/ctrl_service.h"

#include <cstdint>
#include <iosfwd>

class HwMux;

class HwTests : public CtrlSrv::Service {
public:
    static HwTests* instance();

    // A service of its own on the given switch; instance() is the one the server binds.
    explicit HwTests(HwMux& mux);

    void OnConnect() override {}
    void OnDisconnect() override {}
    // Takes testBpc only.
    bool OnCommand(LGCP::Command::ConstRef command) override;

    void OnTestBpc(LGCP::BpcTestParams::ConstRef params);
    void TestRead();
    void TestWrite();
    void TestDisconnect();

    // "bus 3: ".
    void PutHeader(std::ostream& os) const;

private:
    // The next byte of the seeded sequence.
    static unsigned char NextByte();

    HwMux& mux;
    int bus = 0;
    int firstChannel = 0;
    int endChannel = 0;
    std::uint32_t seed = 0;
};

#endif
