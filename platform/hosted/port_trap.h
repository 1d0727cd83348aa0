// The hosted processor's I/O permission bitmap: one bit per port, and a
// handler told of every access to a port whose bit is set, before the access
// goes on to the attached bus unchanged. Whoever hands the processor to the
// driver (the stand-in port driver) installs one to watch ports the driver
// must leave alone; the access path then costs a load and a bit test, and
// the bus behind it is the machine itself, with no layer in between.
#pragma once

#include <array>
#include <cstdint>

namespace orvane::hosted {

class PortTrap {
public:
    using Bitmap = std::array<uint64_t, 0x10000 / 64>;
    static bool Traps(const Bitmap& bits, uint16_t port) {
        return (bits[port >> 6] >> (port & 63)) & 1;
    }
    bool Traps(uint16_t port) const { return Traps(bits_, port); }
    const Bitmap& Bits() const { return bits_; }
    // Called before the access, once per port it names.
    virtual void Trapped(uint16_t port, bool write) = 0;

protected:
    ~PortTrap() = default;
    void TrapNone() { bits_.fill(0); }
    void Trap(uint16_t port) { bits_[port >> 6] |= uint64_t{1} << (port & 63); }

private:
    Bitmap bits_{};
};

// Install the trap the driver's port accesses pass (nullptr removes it) and
// return the one it replaces.
PortTrap* InstallPortTrap(PortTrap* trap);

}  // namespace orvane::hosted
