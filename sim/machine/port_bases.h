// The places a PC decodes a parallel port, in the order the adapter is
// probed for: the machine builds its ports only here, and whatever counts or
// names accesses by port (the access counters, the command's flags, the
// tests' recorders) takes its bases from this one list.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace orvane::sim {

inline constexpr std::array<uint16_t, 3> kParallelPortBases = {0x378, 0x278, 0x3BC};
// Data, status, control, EPP address, EPP data.
inline constexpr unsigned kPortRegisters = 5;

inline constexpr bool IsParallelPortBase(uint16_t base) {
    return std::find(kParallelPortBases.begin(), kParallelPortBases.end(), base) !=
           kParallelPortBases.end();
}

}  // namespace orvane::sim
