// Port accesses counted per port and per kind of access.
#pragma once

#include <array>
#include <cstdint>

#include "sim/observer.h"

namespace orvane::sim {

class AccessCounters {
public:
    // Accesses of one kind to one port (a string access counts once per byte).
    uint64_t Get(uint16_t port, AccessKind kind) const {
        return counts_[Slot(port)][Offset(port)][static_cast<size_t>(kind)];
    }
    // Every I/O cycle on the bus: a word read is two, a string of n bytes n.
    uint64_t Cycles() const { return cycles_; }

    // Filled in by the machine on its access path.
    void Count(uint16_t port, AccessKind kind, uint64_t accesses, uint64_t cycles) {
        counts_[Slot(port)][Offset(port)][static_cast<size_t>(kind)] += accesses;
        cycles_ += cycles;
    }

private:
    // Each parallel-port base gets a slot for its five registers; every other
    // port is counted in the last slot, by its low three bits.
    static constexpr size_t kOther = 3;
    static size_t Slot(uint16_t port) {
        if (port - 0x378u < 5) return 0;
        if (port - 0x278u < 5) return 1;
        if (port - 0x3BCu < 5) return 2;
        return kOther;
    }
    static size_t Offset(uint16_t port) {
        switch (Slot(port)) {
        case 0: return port - 0x378u;
        case 1: return port - 0x278u;
        case 2: return port - 0x3BCu;
        default: return port & 7u;
        }
    }
    std::array<std::array<std::array<uint64_t, static_cast<size_t>(AccessKind::KindCount)>, 8>, 4>
        counts_{};
    uint64_t cycles_ = 0;
};

}  // namespace orvane::sim
