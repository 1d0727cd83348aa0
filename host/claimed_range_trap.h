// The I/O ranges the miniport claimed, as the port driver watches them: every
// port in them is set in the processor's I/O permission map, so an access
// there is reported on its way to the machine, which it still reaches. The
// driver reaches its adapter through ports it did not claim; touching a
// claimed one means it drives hardware the system would give to it alone,
// behind the back of whoever owns the ports it uses.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/hosted/port_trap.h"

namespace orvane::host {

struct ClaimedRange {
    uint32_t start = 0;
    uint32_t length = 0;
    bool inMemory = false;

    bool Contains(uint32_t port) const { return !inMemory && port - start < length; }
};

class ClaimedRangeTrap final : public hosted::PortTrap {
public:
    using AccessReport = std::function<void(uint16_t port, bool write)>;

    explicit ClaimedRangeTrap(AccessReport report);
    ~ClaimedRangeTrap() = default;

    void Claim(std::vector<ClaimedRange> ranges);
    const std::vector<ClaimedRange>& Ranges() const { return ranges_; }
    bool Claimed(uint16_t port) const { return Traps(port); }

    void Trapped(uint16_t port, bool write) override { report_(port, write); }

private:
    AccessReport report_;
    std::vector<ClaimedRange> ranges_;
};

}  // namespace orvane::host
