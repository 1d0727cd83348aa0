// The hosted platform's port bus on a parallel port reached by direct port
// access (ioperm, then the processor's in and out instructions), for a port
// whose EPP the parallel-port device cannot run. The driver's accesses to
// the port's registers are made exactly as the driver makes them, one
// instruction each; everything else goes on to the PC behind it. Needs
// root (the CAP_SYS_RAWIO capability) and an x86 processor.
#pragma once

#include <cstdint>
#include <optional>

#include "hardware/port_in_front.h"
#include "sim/machine/observer.h"

namespace orvane::hardware {

class IoportPortBus final : public PortInFront {
public:
    // Takes the port's registers at base (three at 0x3BC, five elsewhere).
    // Throws PortError naming the reason when the system refuses them.
    IoportPortBus(uint16_t base, hosted::PortBus& rest, sim::Observer* trace = nullptr);
    // Gives the registers back.
    ~IoportPortBus();
    IoportPortBus(const IoportPortBus&) = delete;
    IoportPortBus& operator=(const IoportPortBus&) = delete;

    uint8_t InByte(uint16_t port) override;
    void OutByte(uint16_t port, uint8_t value) override;
    void InBytes(uint16_t port, uint8_t* buffer, uint32_t count) override;
    void OutBytes(uint16_t port, const uint8_t* buffer, uint32_t count) override;

    uint64_t Accesses() const { return accesses_; }
    // nullptr stops the showing.
    void SetTrace(sim::Observer* trace) { trace_ = trace; }

private:
    bool Mapped(uint16_t port) const { return static_cast<uint16_t>(port - base_) < span_; }
    void Show(uint16_t port, uint8_t value, bool write);

    const uint16_t base_;
    const uint16_t span_;
    sim::Observer* trace_;
    uint64_t accesses_ = 0;
};

}  // namespace orvane::hardware
