#include "image/stack_arguments.h"

#include "scsi/byte_order.h"

namespace orvane::image {

std::optional<uint32_t> StackArgument(Emulator& emulator, uint32_t index) {
    uint8_t bytes[4] = {};
    if (!emulator.TryRead(emulator.Register(UC_X86_REG_ESP) + 4 + 4 * index, bytes)) return std::nullopt;
    return scsi::ReadLe32(bytes);
}

}  // namespace orvane::image
