#include "image/poison.h"

#include <algorithm>
#include <vector>

namespace orvane::image {

void PoisonEntry(Emulator& emulator, uint32_t stackBottom, uint32_t esp) {
    for (int reg : {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX, UC_X86_REG_ESI,
                    UC_X86_REG_EDI, UC_X86_REG_EBP}) {
        emulator.SetRegister(reg, kPoisonWord);
    }
    if (esp <= stackBottom) return;
    static const std::vector<uint8_t> pattern(0x10000, kPoisonByte);
    for (uint32_t at = stackBottom; at < esp;) {
        const uint32_t chunk = std::min<uint32_t>(esp - at, static_cast<uint32_t>(pattern.size()));
        emulator.Write(at, {pattern.data(), chunk});
        at += chunk;
    }
}

}  // namespace orvane::image
