#ifndef BOARD_SIM_BRI_LINES_H
#define BOARD_SIM_BRI_LINES_H
// Internal to the simulated board: the eight BRI line interfaces behind "/dev/hal"'s SPI
// requests, as 256 one-byte registers a port. Every register reads as 0 at power-on (register
// 51, the line status, then says loss of carrier: no line is plugged in). The server's writes
// land in the registers; a test sets any register, the line status among them, from outside.
// A board built without SPI (absent) answers every register request with ENODEV.

#include <array>
#include <cstdint>

namespace Board {
namespace Sim {

class BriLines {
public:
    static constexpr int ports = 8;
    static constexpr int registers = 256;

    struct Counts {
        unsigned long read = 0;
        unsigned long write = 0;
    };

    BriLines() { clear(); }

    static bool validPort(long port) { return port >= 0 && port < ports; }

    std::uint8_t get(int port, int reg) const { return regs[index(port, reg)]; }
    void set(int port, int reg, std::uint8_t value) { regs[index(port, reg)] = value; }

    bool present() const { return present_; }
    void setPresent(bool on) { present_ = on; }

    // What the server's requests did.
    Counts& counts() { return counts_; }
    Counts const& counts() const { return counts_; }

private:
    static std::size_t index(int port, int reg)
    {
        return static_cast<std::size_t>(port) * registers + static_cast<std::size_t>(reg & 0xFF);
    }
    void clear() { regs.fill(0); }

    std::array<std::uint8_t, ports * registers> regs;
    bool present_ = true;
    Counts counts_;
};

} // namespace Sim
} // namespace Board

#endif
