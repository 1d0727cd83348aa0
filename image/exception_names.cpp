#include "image/exception_names.h"

#include <fmt/format.h>

namespace orvane::image {

std::string ExceptionName(uint32_t vector) {
    switch (vector) {
        case 0: return "divide error (#DE)";
        case 1: return "debug exception (#DB)";
        case 2: return "non-maskable interrupt";
        case 3: return "breakpoint (#BP)";
        case 4: return "overflow (#OF)";
        case 5: return "bound range exceeded (#BR)";
        case 6: return "invalid opcode (#UD)";
        case 7: return "device not available (#NM)";
        case 8: return "double fault (#DF)";
        case 10: return "invalid TSS (#TS)";
        case 11: return "segment not present (#NP)";
        case 12: return "stack-segment fault (#SS)";
        case 13: return "general protection fault (#GP)";
        case 14: return "page fault (#PF)";
        case 16: return "x87 floating-point error (#MF)";
        case 17: return "alignment check (#AC)";
        case 18: return "machine check (#MC)";
        case 19: return "SIMD floating-point exception (#XM)";
        default: return fmt::format("software interrupt {:#x}", vector);
    }
}

}  // namespace orvane::image
