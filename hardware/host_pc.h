// The PC the driver runs on when it drives a real port: no device at any
// port but the one a backend maps in front of it (reads float high, writes
// go nowhere), and time on the host's monotonic clock. A stall is a real
// wait of its length, spun on the clock as the system's own stall spins; a
// settling pause and a countdown loop are the processor work the kernel
// build makes of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/hosted/port_bus.h"

namespace orvane::hardware {

class HostPc final : public hosted::PortBus {
public:
    HostPc();

    uint8_t InByte(uint16_t port) override;
    void OutByte(uint16_t port, uint8_t value) override;
    void SettlingPause() override;
    void CountdownLoop(uint32_t turns) override;
    void Stall(uint32_t microseconds) override;
    void InterruptMaskChanged(bool masked) override;
    void InterruptMaskIs(bool masked) override;
    // Host nanoseconds since this PC was made.
    std::optional<uint64_t> NowNs() override { return Now(); }
    void Idle(uint64_t nanoseconds) override;
    uint64_t TakeLongestMaskedNs() override;

    uint64_t Now() const;

private:
    std::chrono::steady_clock::time_point start_;
    std::optional<uint64_t> maskedSince_;
    uint64_t longestMasked_ = 0;
};

}  // namespace orvane::hardware
