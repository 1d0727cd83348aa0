// The port bus the driver really talks to while the port driver holds it: it
// forwards every access to the machine and, on the way, checks the port
// against the I/O ranges the miniport claimed. The driver reaches its
// adapter through ports it did not claim; touching a claimed one means it
// drives hardware the system would give to it alone, behind the back of
// whoever owns the ports it uses.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/hosted/port_bus.h"

namespace orvane::host {

struct ClaimedRange {
    uint32_t start = 0;
    uint32_t length = 0;
    bool inMemory = false;

    bool Contains(uint32_t port) const { return !inMemory && port - start < length; }
};

class ClaimedRangeBus final : public hosted::PortBus {
public:
    using AccessReport = std::function<void(uint16_t port, bool write)>;

    ClaimedRangeBus(hosted::PortBus& machine, AccessReport report);
    ~ClaimedRangeBus() = default;

    void SetClaimedRanges(std::vector<ClaimedRange> ranges);
    const std::vector<ClaimedRange>& ClaimedRanges() const { return ranges_; }
    bool Claimed(uint16_t port) const { return (claimed_[port >> 6] >> (port & 63)) & 1; }

    uint8_t InByte(uint16_t port) override;
    void OutByte(uint16_t port, uint8_t value) override;
    uint16_t InWord(uint16_t port) override;
    void InBytes(uint16_t port, uint8_t* buffer, uint32_t count) override;
    void OutBytes(uint16_t port, const uint8_t* buffer, uint32_t count) override;
    void SettlingPause() override;
    void CountdownLoop(uint32_t turns) override;
    void Stall(uint32_t microseconds) override;
    void InterruptMaskChanged(bool masked) override;
    void InterruptMaskViolated(hosted::MaskViolation violation) override;
    void InterruptMaskIs(bool masked) override { machine_.InterruptMaskIs(masked); }
    hosted::DataPhaseRecord* DataPhases() override { return machine_.DataPhases(); }

private:
    // Every access passes here: one bit per port keeps it to a load and a test.
    void Check(uint16_t port, bool write) {
        if (Claimed(port)) [[unlikely]] report_(port, write);
    }

    hosted::PortBus& machine_;
    AccessReport report_;
    std::vector<ClaimedRange> ranges_;
    std::array<uint64_t, 0x10000 / 64> claimed_{};
};

}  // namespace orvane::host
