#include "image/fault_locator.h"

#include <array>
#include <vector>

namespace orvane::image {
namespace {

// More instructions than the emulator puts in one block of this image's code.
constexpr int kMostInstructions = 512;

const int kRegisters[] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                          UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI,
                          UC_X86_REG_EFLAGS};

struct Step {
    BadAccess wanted;
    bool matched = false;
    uint32_t size = 0;  // of the instruction run
};

void OnCode(uc_engine*, uint64_t, uint32_t size, void* self) {
    auto& step = *static_cast<Step*>(self);
    // Only the first instruction of the run counts; the count stops the engine after it.
    if (step.size == 0) step.size = size;
}

void OnAccess(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self) {
    auto& step = *static_cast<Step*>(self);
    const bool write = type == UC_MEM_WRITE;
    const uint64_t end = address + static_cast<uint64_t>(size);
    if (write == step.wanted.write && address < uint64_t{step.wanted.address} + step.wanted.size &&
        end > step.wanted.address) {
        step.matched = true;
    }
}

// Any page the instruction reaches exists in the scratch engine, zero-filled:
// only the addresses it computes matter.
bool OnUnmapped(uc_engine* uc, uc_mem_type type, uint64_t address, int, int64_t, void*) {
    if (type == UC_MEM_FETCH_UNMAPPED) return false;
    const uint64_t page = address & ~uint64_t{kPageSize - 1};
    return uc_mem_map(uc, page, kPageSize, UC_PROT_ALL) == UC_ERR_OK;
}

}  // namespace

std::optional<uint32_t> FaultingInstruction(Emulator& image, uint32_t blockStart, const BadAccess& access) {
    // The block's code: the pages from its start on that the image has.
    const uint32_t codePage = blockStart & ~(kPageSize - 1);
    std::vector<uint8_t> code(2 * kPageSize);
    if (!image.TryRead(codePage, std::span(code).first(kPageSize))) return std::nullopt;
    const bool secondPage = image.TryRead(codePage + kPageSize, std::span(code).last(kPageSize));
    std::array<uint32_t, std::size(kRegisters)> registers{};
    for (size_t i = 0; i < registers.size(); ++i) registers[i] = image.Register(kRegisters[i]);

    uc_engine* uc = nullptr;
    if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc) != UC_ERR_OK) return std::nullopt;
    std::optional<uint32_t> found;
    const uint32_t codeSize = secondPage ? 2 * kPageSize : kPageSize;
    Step step;
    step.wanted = access;
    uc_hook hook;
    if (uc_mem_map(uc, codePage, codeSize, UC_PROT_ALL) == UC_ERR_OK &&
        uc_mem_write(uc, codePage, code.data(), codeSize) == UC_ERR_OK &&
        uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&OnCode), &step, 1, 0) == UC_ERR_OK &&
        uc_hook_add(uc, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&OnAccess),
                    &step, 1, 0) == UC_ERR_OK &&
        uc_hook_add(uc, &hook, UC_HOOK_MEM_READ_UNMAPPED | UC_HOOK_MEM_WRITE_UNMAPPED,
                    reinterpret_cast<void*>(&OnUnmapped), nullptr, 1, 0) == UC_ERR_OK) {
        uint32_t at = blockStart;
        for (int n = 0; n < kMostInstructions && at - codePage < codeSize; ++n) {
            for (size_t i = 0; i < registers.size(); ++i) uc_reg_write(uc, kRegisters[i], &registers[i]);
            step.matched = false;
            step.size = 0;
            uc_emu_start(uc, at, 0, 0, 1);
            if (step.matched) {
                found = at;
                break;
            }
            if (step.size == 0) break;  // it could not even be decoded
            at += step.size;
        }
    }
    uc_close(uc);
    return found;
}

}  // namespace orvane::image
