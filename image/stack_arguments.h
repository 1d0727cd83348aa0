// The stdcall arguments of the routine the image just entered, read where
// the call left them: the first one just above the return address, the
// rest above it in order. One reader for the service calls, their poison
// check and the routine hooks, so they cannot disagree on where an argument
// lies.
#pragma once

#include <cstdint>
#include <optional>

#include "image/emulator.h"

namespace orvane::image {

// Argument `index` (0 for the first) of a routine entered with the return
// address at the stack's top; nothing when the stack there is not mapped.
std::optional<uint32_t> StackArgument(Emulator& emulator, uint32_t index);

}  // namespace orvane::image
