// The hosted processor's I/O permission map: one flag per port, and a
// handler told of every access to a port whose flag is set, before the access
// goes on to the attached bus unchanged. Whoever hands the processor to the
// driver (the stand-in port driver) installs one to watch ports the driver
// must leave alone; the access path then costs a byte load and a test (a
// byte per port rather than a bit: no shift and mask on every access), and
// the bus behind it is the machine itself, with no layer in between.
#pragma once

#include <array>
#include <cstdint>

namespace orvane::hosted {

class PortTrap {
public:
    using Map = std::array<uint8_t, 0x10000>;
    static bool Traps(const Map& flags, uint16_t port) { return flags[port] != 0; }
    bool Traps(uint16_t port) const { return Traps(flags_, port); }
    const Map& Flags() const { return flags_; }
    // Called before the access, once per port it names.
    virtual void Trapped(uint16_t port, bool write) = 0;

protected:
    ~PortTrap() = default;
    void TrapNone() { flags_.fill(0); }
    void Trap(uint16_t port) { flags_[port] = 1; }

private:
    Map flags_{};
};

// Install the trap the driver's port accesses pass (nullptr removes it) and
// return the one it replaces.
PortTrap* InstallPortTrap(PortTrap* trap);

}  // namespace orvane::hosted
