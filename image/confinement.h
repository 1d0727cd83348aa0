// What the image may touch, and where each thing it was handed lives in its
// memory.
//
// Every record and buffer the port driver hands the image for a call gets
// pages of its own, placed so that it ends exactly where an unmapped page
// begins: the first byte past it faults in the emulator without a hook on
// every access. A region that does not fill its first page has that page
// served by a SlackGuard, so a touch of the bytes before it is caught as
// surely as one past its end. The image's sections and its stack are mapped
// for good; a record given for one call is unmapped when the call ends, so a
// later touch faults too. Its pages go to a later region only once the arena
// is spent, the longest-freed first: a pointer kept from one call into the
// next meets unmapped pages, not the next call's record at the same address.
// Describe() turns a faulting address into what it was next to, or what was
// there in an earlier call.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/emulator.h"
#include "image/slack_guard.h"

namespace orvane::image {

struct Region {
    std::string what;         // "the adapter record", "the SRB's data buffer"...
    uint32_t address = 0;     // in the image's memory
    uint32_t size = 0;        // the image's view of it
    void* native = nullptr;   // the port driver's copy, if it has one
    size_t nativeSize = 0;
    uint32_t mapStart = 0;    // the pages given to it
    uint32_t mapSize = 0;
    std::unique_ptr<SlackGuard> guard;  // its first page, when the region starts inside it
};

class Confinement {
public:
    // Handed-over regions are placed at and above `arena`, a page multiple.
    Confinement(Emulator& emulator, uint32_t arena, uint32_t arenaEnd);
    // Who hears of an access to the bytes before a region.
    void OnSlackAccess(SlackReporter report) { report_ = std::move(report); }

    // Maps a region of `size` bytes (zero-filled) that ends at a page end.
    Region& Give(std::string what, uint32_t size, void* native, size_t nativeSize);
    // Unmaps it; its pages may go to a later region.
    void Take(Region& region);

    // Fixed areas (the image, its stack, the service stubs), for Describe.
    void NameArea(std::string what, uint32_t start, uint32_t size);

    const Region* ByNative(const void* native) const;
    const Region* ByAddress(uint32_t address) const;
    // The image address of a native pointer into a region (up to one past
    // its end), if it is in one.
    std::optional<uint32_t> ToImage(const void* native) const;
    // The native pointer for an image address inside a region, if it is in one.
    void* ToNative(uint32_t address) const;

    // Where an address lies: inside or how far past or before the nearest
    // thing the image was given.
    std::string Describe(uint32_t address) const;

private:
    // Once the arena is spent: freed runs next to each other made one.
    void MergeFreePages();
    struct Area {
        std::string what;
        uint32_t start, size;
    };
    Emulator& emulator_;
    uint32_t start_;
    uint32_t next_;
    uint32_t end_;
    std::list<Region> regions_;
    // Freed pages, the longest-freed first, and what they held.
    std::deque<std::pair<uint32_t, uint32_t>> freePages_;  // start, size
    struct Former {
        std::string what;
        uint32_t address, size;
    };
    std::deque<Former> former_;  // the latest last
    std::vector<Area> areas_;
    SlackReporter report_;
};

}  // namespace orvane::image
