// What one guest store and one guest load cost in the emulator the image
// runs in, apart from the image and the machine: a loop of a store (or a
// load) and three more instructions, run on a page of plain memory, on a
// page far from any code, and on a page the runner serves itself (the
// first page of a record that does not fill it). Loop iterations per host
// second, as a table; the gap between the store and the load rows is the
// emulator's own store path.
#include <unicorn/unicorn.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

constexpr uint32_t kCode = 0x1000;
constexpr uint32_t kIterations = 4'000'000;

struct ServedPage {
    std::array<uint8_t, 0x1000> bytes{};
};

uint64_t ServedRead(uc_engine*, uint64_t offset, unsigned size, void* self) {
    uint64_t value = 0;
    std::memcpy(&value, static_cast<ServedPage*>(self)->bytes.data() + offset, size);
    return value;
}

void ServedWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self) {
    std::memcpy(static_cast<ServedPage*>(self)->bytes.data() + offset, &value, size);
}

void Check(uc_err error, const char* what) {
    if (error != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(error));
}

enum class Page { NearCode, FarFromCode, Served };

double IterationsPerSecond(bool store, Page kind) {
    const uint32_t data = kind == Page::NearCode ? 0x200000 : 0x10000000;
    // mov ecx, N; again: mov [ebx], eax (or mov eax, [ebx]); add ebx, 4;
    // and ebx, data + 0xFFF; dec ecx; jnz again; hlt
    uint8_t code[] = {0xB9, 0, 0, 0, 0, store ? uint8_t{0x89} : uint8_t{0x8B}, 0x03, 0x83, 0xC3, 0x04,
                      0x81, 0xE3, 0, 0, 0, 0, 0x49, 0x75, 0xF2, 0xF4};
    std::memcpy(&code[1], &kIterations, 4);
    const uint32_t mask = data | 0xFFF;
    std::memcpy(&code[12], &mask, 4);
    uc_engine* uc = nullptr;
    Check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc), "open");
    ServedPage served;
    Check(uc_mem_map(uc, kCode, 0x1000, UC_PROT_READ | UC_PROT_EXEC), "map code");
    Check(uc_mem_write(uc, kCode, code, sizeof code), "write code");
    if (kind == Page::Served) {
        Check(uc_mmio_map(uc, data, 0x1000, &ServedRead, &served, &ServedWrite, &served), "map served page");
    } else {
        Check(uc_mem_map(uc, data, 0x1000, UC_PROT_READ | UC_PROT_WRITE), "map data");
    }
    uint32_t pointer = data;
    uc_reg_write(uc, UC_X86_REG_EBX, &pointer);
    const auto start = std::chrono::steady_clock::now();
    const uc_err error = uc_emu_start(uc, kCode, kCode + sizeof code - 1, 0, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uc_close(uc);
    Check(error, "run");
    return kIterations / seconds;
}

}  // namespace

int main() {
    std::printf("%-7s %-40s %16s\n", "access", "page", "iterations/s");
    try {
        for (const bool store : {false, true}) {
            for (const auto& [kind, name] : {std::pair{Page::NearCode, "plain memory, near the code"},
                                             std::pair{Page::FarFromCode, "plain memory, far from any code"},
                                             std::pair{Page::Served, "served by the runner (a record's first)"}}) {
                std::printf("%-7s %-40s %16.0f\n", store ? "store" : "load", name,
                            IterationsPerSecond(store, kind));
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "emulator_store_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
