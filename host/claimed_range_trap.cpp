/*
 * Sets a trap on each I/O port of the claimed ranges, dropping the earlier traps first, so that an
 * empty list leaves no port of an old claim watched.
 */
#include "host/claimed_range_trap.h"

#include <utility>

namespace orvane::host {

ClaimedRangeTrap::ClaimedRangeTrap(AccessReport report) : report_(std::move(report)) {}

void ClaimedRangeTrap::Claim(std::vector<ClaimedRange> ranges) {
    ranges_ = std::move(ranges);
    TrapNone();
    if (ranges_.empty()) return;
    for (uint32_t port = 0; port < 0x10000; ++port) {
        for (const ClaimedRange& range : ranges_) {
            if (range.Contains(port)) Trap(static_cast<uint16_t>(port));
        }
    }
}

}  // namespace orvane::host
