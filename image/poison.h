// What a routine finds in the registers and the stack it never set: a poison
// pattern, at every entry, instead of the zeros an emulator starts with.
//
// A real system enters a miniport with whatever its own code left in the
// registers and on the stack below it; zeros would let a routine that reads
// an argument it was never passed, or a variable it never set, run as if it
// had been given a harmless 0. The pattern is also an address nothing is
// ever mapped at, so using it as a pointer faults, and Describe names it.
#pragma once

#include <cstdint>

#include "image/emulator.h"

namespace orvane::image {

inline constexpr uint8_t kPoisonByte = 0xEE;
inline constexpr uint32_t kPoisonWord = 0xEEEEEEEE;
// The addresses a poisoned pointer with a small offset reaches.
inline constexpr uint32_t kPoisonArea = 0xEEEE0000;
inline constexpr uint32_t kPoisonAreaSize = 0x20000;

// EAX, ECX, EDX, EBX, ESI, EDI and EBP set to the pattern, and the stack
// from `stackBottom` up to `esp` (the free part) filled with it.
void PoisonEntry(Emulator& emulator, uint32_t stackBottom, uint32_t esp);

}  // namespace orvane::image
