// Port accesses counted per port and per kind of access.
#pragma once

#include <array>
#include <cstdint>

#include "sim/machine/observer.h"
#include "sim/machine/port_bases.h"

namespace orvane::sim {

class AccessCounters {
public:
    // Accesses of one kind to one port (a string access counts once per byte).
    uint64_t Get(uint16_t port, AccessKind kind) const {
        return counts_[Slot(port)][Offset(port)][static_cast<size_t>(kind)];
    }
    // Every I/O cycle on the bus: a word read is two, a string of n bytes n.
    uint64_t Cycles() const {
        uint64_t total = 0;
        for (const auto& slot : counts_)
            for (const auto& offset : slot)
                for (uint64_t n : offset) total += n;
        return total;
    }

    // Filled in by the machine on its access path: one byte cycle of a kind,
    // at a slot and offset as Slot() and Offset() give them.
    void CountAt(size_t slot, size_t offset, AccessKind kind) {
        ++counts_[slot][offset][static_cast<size_t>(kind)];
    }
    // One slot's counts, for an access path that always counts at the same
    // slot: indexed by offset * kKinds + kind.
    static constexpr size_t kKinds = 8;
    uint64_t* SlotCounts(size_t slot) { return &counts_[slot][0][0]; }

    // Each parallel-port base (in the order of kParallelPortBases) gets a
    // slot for its five registers; every other port is counted in the last
    // slot, by its low three bits.
    static constexpr size_t kOther = kParallelPortBases.size();
    static size_t Slot(uint16_t port) {
        for (size_t slot = 0; slot < kParallelPortBases.size(); ++slot)
            if (static_cast<uint16_t>(port - kParallelPortBases[slot]) < kPortRegisters) return slot;
        return kOther;
    }
    static size_t Offset(uint16_t port) {
        const size_t slot = Slot(port);
        return slot == kOther ? port & 7u : port - kParallelPortBases[slot];
    }
private:
    // Kinds padded to eight so that the access path indexes with shifts.
    static_assert(static_cast<size_t>(AccessKind::KindCount) <= 8);
    std::array<std::array<std::array<uint64_t, kKinds>, 8>, 4> counts_{};
};

}  // namespace orvane::sim
