// The PC parallel port's registers as offsets from its base, and what every
// such port shares, for the backends that reach a real one and the device
// that answers for the machine's.
#pragma once

#include <cstdint>

namespace orvane::hardware {

inline constexpr uint16_t kData = 0;
inline constexpr uint16_t kStatus = 1;
inline constexpr uint16_t kControl = 2;
inline constexpr uint16_t kEppAddress = 3;
inline constexpr uint16_t kEppData = 4;

// No chipset decodes EPP registers at this base (its EPP data register
// would be the display adapter's).
inline constexpr uint16_t kBaseWithoutEpp = 0x3BC;

}  // namespace orvane::hardware
