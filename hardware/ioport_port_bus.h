// The hosted platform's port bus on a parallel port reached by direct port
// access (ioperm, then the processor's in and out instructions), for a port
// whose EPP the parallel-port device cannot run. The driver's accesses to
// the port's registers are made exactly as the driver makes them, one
// instruction each; everything else goes on to the PC behind it. Needs
// root (the CAP_SYS_RAWIO capability) and an x86 processor.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/hosted/port_bus.h"
#include "sim/machine/observer.h"

namespace orvane::hardware {

class IoportPortBus final : public hosted::PortBus {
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
    void SettlingPause() override { rest_.SettlingPause(); }
    void CountdownLoop(uint32_t turns) override { rest_.CountdownLoop(turns); }
    void Stall(uint32_t microseconds) override { rest_.Stall(microseconds); }
    void InterruptMaskChanged(bool masked) override { rest_.InterruptMaskChanged(masked); }
    void InterruptMaskViolated(hosted::MaskViolation violation) override {
        rest_.InterruptMaskViolated(violation);
    }
    void InterruptMaskIs(bool masked) override { rest_.InterruptMaskIs(masked); }
    std::optional<uint64_t> NowNs() override { return rest_.NowNs(); }
    void Idle(uint64_t nanoseconds) override { rest_.Idle(nanoseconds); }
    uint64_t TakeLongestMaskedNs() override { return rest_.TakeLongestMaskedNs(); }

    uint64_t Accesses() const { return accesses_; }
    // nullptr stops the showing.
    void SetTrace(sim::Observer* trace) { trace_ = trace; }

private:
    bool Mapped(uint16_t port) const { return static_cast<uint16_t>(port - base_) < span_; }
    void Show(uint16_t port, uint8_t value, bool write);

    const uint16_t base_;
    const uint16_t span_;
    hosted::PortBus& rest_;
    sim::Observer* trace_;
    uint64_t accesses_ = 0;
};

}  // namespace orvane::hardware
