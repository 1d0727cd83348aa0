#include "image/stack_arguments.h"

namespace orvane::image {

std::optional<uint32_t> StackArgument(Emulator& emulator, uint32_t index) {
    uint8_t bytes[4] = {};
    if (!emulator.TryRead(emulator.Register(UC_X86_REG_ESP) + 4 + 4 * index, bytes)) return std::nullopt;
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace orvane::image
