// The part of a real port's bus that is not the port: a port bus that
// answers the driver's accesses at one port itself and leaves the rest
// (every other base, the pauses, the stalls, the clock, the interrupt mask)
// to the PC behind it. Both backends of a real port are built on it.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/hosted/port_bus.h"

namespace orvane::hardware {

class PortInFront : public hosted::PortBus {
public:
    void SettlingPause() override { rest_.SettlingPause(); }
    void CountdownLoop(uint32_t turns) override { rest_.CountdownLoop(turns); }
    void Stall(uint32_t microseconds) override { rest_.Stall(microseconds); }
    void InterruptMaskChanged(bool masked) override { rest_.InterruptMaskChanged(masked); }
    void InterruptMaskViolated(hosted::MaskViolation violation) override {
        rest_.InterruptMaskViolated(violation);
    }
    void InterruptMaskIs(bool masked) override { rest_.InterruptMaskIs(masked); }
    hosted::DataPhaseRecord* DataPhases() override { return rest_.DataPhases(); }
    std::optional<uint64_t> NowNs() override { return rest_.NowNs(); }
    void Idle(uint64_t nanoseconds) override { rest_.Idle(nanoseconds); }
    uint64_t TakeLongestMaskedNs() override { return rest_.TakeLongestMaskedNs(); }
    PauseClock Pauses() override { return rest_.Pauses(); }

protected:
    explicit PortInFront(hosted::PortBus& rest) : rest_(rest) {}

    hosted::PortBus& rest_;
};

}  // namespace orvane::hardware
