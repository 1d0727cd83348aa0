#include "image/confinement.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace orvane::image {

Confinement::Confinement(Emulator& emulator, uint32_t arena, uint32_t arenaEnd)
    : emulator_(emulator), next_(arena), end_(arenaEnd) {}

Region& Confinement::Give(std::string what, uint32_t size, void* native, size_t nativeSize) {
    // At least one page even for an empty region: its address is then the
    // first byte of the unmapped page after it.
    const uint64_t pages = std::max<uint32_t>(PagesFor(size), 1);
    if (pages * kPageSize > end_ - next_) {
        throw std::runtime_error(fmt::format("{} of {} bytes does not fit the image's memory", what, size));
    }
    const auto mapSize = static_cast<uint32_t>(pages * kPageSize);
    uint32_t start = 0;
    const auto reusable = std::find_if(freePages_.begin(), freePages_.end(),
                                       [&](const auto& pages) { return pages.second == mapSize; });
    if (reusable != freePages_.end()) {
        start = reusable->first;
        freePages_.erase(reusable);
    } else {
        // One unmapped guard page after every region.
        if (end_ - next_ < mapSize + kPageSize) {
            throw std::runtime_error(fmt::format("no room left to hand over {} ({} bytes)", what, size));
        }
        start = next_;
        next_ += mapSize + kPageSize;
    }
    Region region{std::move(what), start + mapSize - size, size, native, nativeSize, start, mapSize, nullptr};
    // An empty region is given no memory at all: every byte around it faults.
    if (size % kPageSize != 0) {
        region.guard = std::make_unique<SlackGuard>(emulator_, start, region.address, report_);
        if (mapSize > kPageSize) emulator_.Map(start + kPageSize, mapSize - kPageSize, UC_PROT_READ | UC_PROT_WRITE);
    } else if (size != 0) {
        emulator_.Map(start, mapSize, UC_PROT_READ | UC_PROT_WRITE);
    }
    regions_.push_back(std::move(region));
    return regions_.back();
}

void Confinement::Take(Region& region) {
    if (region.guard) {
        emulator_.Unmap(region.mapStart, kPageSize);
        if (region.mapSize > kPageSize) emulator_.Unmap(region.mapStart + kPageSize, region.mapSize - kPageSize);
    } else if (region.size != 0) {
        emulator_.Unmap(region.mapStart, region.mapSize);
    }
    freePages_.emplace_back(region.mapStart, region.mapSize);
    regions_.remove_if([&](const Region& r) { return &r == &region; });
}

void Confinement::NameArea(std::string what, uint32_t start, uint32_t size) {
    areas_.push_back(Area{std::move(what), start, size});
}

const Region* Confinement::ByNative(const void* native) const {
    const auto* p = static_cast<const uint8_t*>(native);
    for (const Region& region : regions_) {
        const auto* base = static_cast<const uint8_t*>(region.native);
        if (base != nullptr && p >= base && p <= base + region.nativeSize) return &region;
    }
    return nullptr;
}

const Region* Confinement::ByAddress(uint32_t address) const {
    for (const Region& region : regions_) {
        if (address - region.address <= region.size) return &region;
    }
    return nullptr;
}

std::optional<uint32_t> Confinement::ToImage(const void* native) const {
    const Region* region = ByNative(native);
    if (region == nullptr) return std::nullopt;
    const size_t offset = static_cast<const uint8_t*>(native) - static_cast<const uint8_t*>(region->native);
    return region->address + static_cast<uint32_t>(offset);
}

void* Confinement::ToNative(uint32_t address) const {
    const Region* region = ByAddress(address);
    if (region == nullptr || region->native == nullptr) return nullptr;
    return static_cast<uint8_t*>(region->native) + (address - region->address);
}

std::string Confinement::Describe(uint32_t address) const {
    for (const Area& area : areas_) {
        if (address - area.start < area.size) return fmt::format("inside {}", area.what);
    }
    std::string best = "in nothing the image was given";
    // Only a near miss is worth naming the record it missed.
    uint32_t bestDistance = kPageSize;
    for (const Region& region : regions_) {
        const uint32_t end = region.address + region.size;
        if (address >= region.address && address < end) return fmt::format("inside {}", region.what);
        if (address >= end && address - end < bestDistance) {
            bestDistance = address - end;
            best = fmt::format("{} byte{} past the end of {}", bestDistance + 1,
                               bestDistance == 0 ? "" : "s", region.what);
        }
        if (address < region.address && region.address - address < bestDistance) {
            bestDistance = region.address - address;
            best = fmt::format("{} byte{} before {}", bestDistance, bestDistance == 1 ? "" : "s",
                               region.what);
        }
    }
    return best;
}

}  // namespace orvane::image
