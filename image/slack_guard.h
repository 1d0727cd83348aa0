// The page a handed-over region starts in, when the region does not start on
// a page boundary.
//
// A region ends where an unmapped page begins, so the first byte past it
// faults for nothing. The bytes before it share its first page, and a page is
// all the emulator can map or leave unmapped: that page is mapped instead as
// a device page of the runner's own, whose reads and writes come here. Those
// inside the region reach a copy of the page kept here; one that touches the
// slack before the region is told to the confinement's reporter and goes
// nowhere (a read gives zeros). Only the region's first page is served this
// way; the rest of a longer region is plain memory.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "image/emulator.h"

namespace orvane::image {

// Told the image address and size of an access that reached into the slack.
using SlackReporter = std::function<void(uint32_t address, unsigned size, bool write)>;

class SlackGuard {
public:
    // Maps the page at `page`, whose bytes from `regionStart` on belong to
    // the region (zero-filled).
    SlackGuard(Emulator& emulator, uint32_t page, uint32_t regionStart, const SlackReporter& report);
    SlackGuard(const SlackGuard&) = delete;
    SlackGuard& operator=(const SlackGuard&) = delete;

private:
    static uint64_t OnRead(uc_engine* uc, uint64_t offset, unsigned size, void* self);
    static void OnWrite(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* self);
    // False (and told) when any byte of the access lies before the region.
    bool Allowed(uint64_t offset, unsigned size, bool write) const;

    uint32_t page_;
    uint32_t slack_;  // bytes of the page before the region
    const SlackReporter& report_;
    std::array<uint8_t, kPageSize> bytes_{};
};

}  // namespace orvane::image
