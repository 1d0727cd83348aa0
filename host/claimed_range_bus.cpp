/*
 * Stands between the driver and the machine's port bus, reporting each access to a claimed port
 * before passing it on unchanged. SetClaimedRanges expands the ranges into a bitmap once, so that
 * Check costs one bit test per access. Pauses, stalls and interrupt mask calls go straight
 * through.
 */
#include "host/claimed_range_bus.h"

#include <utility>

namespace orvane::host {

ClaimedRangeBus::ClaimedRangeBus(hosted::PortBus& machine, AccessReport report)
    : machine_(machine), report_(std::move(report)) {}

void ClaimedRangeBus::SetClaimedRanges(std::vector<ClaimedRange> ranges) {
    ranges_ = std::move(ranges);
    claimed_.fill(0);
    if (ranges_.empty()) return;
    // Each 64-bit word covers 64 ports: port 0x330 (816) is bit 48 of word 12. Overlapping ranges
    // set the same bit again, harmlessly.
    for (uint32_t port = 0; port < 0x10000; ++port) {
        for (const ClaimedRange& range : ranges_) {
            if (range.Contains(port)) claimed_[port >> 6] |= uint64_t{1} << (port & 63);
        }
    }
}

uint8_t ClaimedRangeBus::InByte(uint16_t port) {
    Check(port, false);
    return machine_.InByte(port);
}

void ClaimedRangeBus::OutByte(uint16_t port, uint8_t value) {
    Check(port, true);
    machine_.OutByte(port, value);
}

uint16_t ClaimedRangeBus::InWord(uint16_t port) {
    Check(port, false);
    // A word access covers two ports, so each is checked and may be reported; after 0xFFFF the
    // second wraps to port 0.
    Check(static_cast<uint16_t>(port + 1), false);
    return machine_.InWord(port);
}

void ClaimedRangeBus::InBytes(uint16_t port, uint8_t* buffer, uint32_t count) {
    if (count > 0) Check(port, false);
    machine_.InBytes(port, buffer, count);
}

void ClaimedRangeBus::OutBytes(uint16_t port, const uint8_t* buffer, uint32_t count) {
    if (count > 0) Check(port, true);
    machine_.OutBytes(port, buffer, count);
}

void ClaimedRangeBus::SettlingPause() { machine_.SettlingPause(); }
void ClaimedRangeBus::CountdownLoop(uint32_t turns) { machine_.CountdownLoop(turns); }
void ClaimedRangeBus::Stall(uint32_t microseconds) { machine_.Stall(microseconds); }
void ClaimedRangeBus::InterruptMaskChanged(bool masked) { machine_.InterruptMaskChanged(masked); }
void ClaimedRangeBus::InterruptMaskViolated(hosted::MaskViolation violation) {
    machine_.InterruptMaskViolated(violation);
}

}  // namespace orvane::host
