#include "image/confinement.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace orvane::image {

Confinement::Confinement(Emulator& emulator, uint32_t arena, uint32_t arenaEnd)
    : emulator_(emulator), start_(arena), next_(arena), end_(arenaEnd) {}

Region& Confinement::Give(std::string what, uint32_t size, void* native, size_t nativeSize) {
    // At least one page even for an empty region: its address is then the
    // first byte of the unmapped page after it.
    const uint64_t pages = std::max<uint32_t>(PagesFor(size), 1);
    if (pages * kPageSize > end_ - start_) {
        throw std::runtime_error(fmt::format("{} of {} bytes does not fit the image's memory", what, size));
    }
    const auto mapSize = static_cast<uint32_t>(pages * kPageSize);
    uint32_t start = 0;
    if (end_ - next_ >= mapSize + kPageSize) {
        // Fresh pages while there are any, with one unmapped guard page
        // after every region.
        start = next_;
        next_ += mapSize + kPageSize;
    } else {
        auto reusable = std::find_if(freePages_.begin(), freePages_.end(),
                                     [&](const auto& pages) { return pages.second == mapSize; });
        if (reusable == freePages_.end()) {
            MergeFreePages();
            reusable = std::find_if(freePages_.begin(), freePages_.end(),
                                    [&](const auto& pages) { return pages.second >= mapSize; });
        }
        if (reusable == freePages_.end()) {
            throw std::runtime_error(fmt::format("no room left to hand over {} ({} bytes)", what, size));
        }
        start = reusable->first;
        const uint32_t rest = reusable->second - mapSize;
        freePages_.erase(reusable);
        // What is left past the region, after a guard page of its own.
        if (rest > kPageSize) freePages_.emplace_back(start + mapSize + kPageSize, rest - kPageSize);
        // Pages in use again are no longer a former region's.
        std::erase_if(former_, [&](const Former& f) { return f.address - start < mapSize; });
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

void Confinement::MergeFreePages() {
    std::sort(freePages_.begin(), freePages_.end());
    std::deque<std::pair<uint32_t, uint32_t>> merged;
    for (const auto& pages : freePages_) {
        // Two freed runs with only the first's guard page between them.
        if (!merged.empty() && merged.back().first + merged.back().second + kPageSize == pages.first) {
            merged.back().second += kPageSize + pages.second;
        } else {
            merged.push_back(pages);
        }
    }
    freePages_ = std::move(merged);
}

void Confinement::Take(Region& region) {
    if (region.guard) {
        emulator_.Unmap(region.mapStart, kPageSize);
        if (region.mapSize > kPageSize) emulator_.Unmap(region.mapStart + kPageSize, region.mapSize - kPageSize);
    } else if (region.size != 0) {
        emulator_.Unmap(region.mapStart, region.mapSize);
    }
    freePages_.emplace_back(region.mapStart, region.mapSize);
    former_.push_back(Former{region.what, region.address, region.size});
    // Enough to name a pointer kept from any of the last thousand requests or so.
    constexpr size_t kRemembered = 4096;
    if (former_.size() > kRemembered) former_.pop_front();
    regions_.remove_if([&](const Region& r) { return &r == &region; });
}

void Confinement::NameArea(std::string what, uint32_t start, uint32_t size) {
    areas_.push_back(Area{std::move(what), start, size});
}

const Region* Confinement::ByNative(const void* native) const {
    const auto* p = static_cast<const uint8_t*>(native);
    for (const Region& region : regions_) {
        const auto* base = static_cast<const uint8_t*>(region.native);
        // One past the end counts as inside, since a driver may hold such a pointer. Where two
        // native buffers touch, the region given earlier is found.
        if (base != nullptr && p >= base && p <= base + region.nativeSize) return &region;
    }
    return nullptr;
}

const Region* Confinement::ByAddress(uint32_t address) const {
    for (const Region& region : regions_) {
        // The unsigned difference wraps to a huge number for an address below the region, so one
        // compare covers both ends. The guard page keeps one region's end from being another's
        // start.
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
    for (auto it = former_.rbegin(); it != former_.rend(); ++it) {
        if (address - it->address < std::max<uint32_t>(it->size, 1)) {
            return fmt::format("inside where {} of an earlier call was, unmapped since that call returned: a "
                               "pointer kept past its call",
                               it->what);
        }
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
