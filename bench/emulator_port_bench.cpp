// What one port read costs in the emulator the image runs in, apart from the
// image and the machine: a status poll (read the port, test a bit, count
// down, go again) whose read the emulator hands to a hook that answers at
// once, the read inline and in a routine called and returned from as the
// driver's port reads are; and the same poll compiled for this processor,
// its read a call through a pointer as the hosted build's are. Polls per
// host second, as a table: the gap between the rows is the floor under the
// image's status polls, however little the runner and the machine do.
#include <unicorn/unicorn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kCode = 0x1000;
constexpr uint32_t kStack = 0x100000;
constexpr uint32_t kPolls = 4'000'000;

void Check(uc_err error, const char* what) {
    if (error != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(error));
}

uint32_t AnswerAtOnce(uc_engine*, uint32_t, int, void*) { return 0; }

double EmulatedPollsPerSecond(bool inRoutine) {
    // mov ecx, N; mov edx, 0x379; again: in al, dx (or call read);
    // test al, 0x80; jnz done; dec ecx; jnz again; done: hlt;
    // read: in al, dx; ret
    std::vector<uint8_t> code = {0xB9, 0, 0, 0, 0, 0xBA, 0x79, 0x03, 0, 0};
    std::memcpy(&code[1], &kPolls, 4);
    const size_t again = code.size();
    if (inRoutine) {
        code.insert(code.end(), {0xE8, 0, 0, 0, 0});
    } else {
        code.push_back(0xEC);
    }
    code.insert(code.end(), {0xA8, 0x80, 0x75, 0x03, 0x49, 0x75});
    code.push_back(static_cast<uint8_t>(again - (code.size() + 1)));
    code.push_back(0xF4);
    const uint32_t end = kCode + static_cast<uint32_t>(code.size()) - 1;
    if (inRoutine) {
        const auto call = static_cast<int32_t>(code.size() - (again + 5));
        std::memcpy(&code[again + 1], &call, 4);
        code.insert(code.end(), {0xEC, 0xC3});
    }
    uc_engine* uc = nullptr;
    Check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc), "open");
    Check(uc_mem_map(uc, kCode, 0x1000, UC_PROT_READ | UC_PROT_EXEC), "map code");
    Check(uc_mem_write(uc, kCode, code.data(), code.size()), "write code");
    Check(uc_mem_map(uc, kStack - 0x1000, 0x1000, UC_PROT_READ | UC_PROT_WRITE), "map stack");
    uint32_t esp = kStack;
    uc_reg_write(uc, UC_X86_REG_ESP, &esp);
    uc_hook hook;
    Check(uc_hook_add(uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&AnswerAtOnce), nullptr, 1, 0,
                      UC_X86_INS_IN),
          "hook");
    const auto start = std::chrono::steady_clock::now();
    const uc_err error = uc_emu_start(uc, kCode, end, 0, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uc_close(uc);
    Check(error, "run");
    return kPolls / seconds;
}

// The hosted build's poll: a read through a pointer the compiler cannot see
// through, as the port bus's is.
uint8_t (*volatile nativeRead)(uint16_t) = [](uint16_t) -> uint8_t { return 0; };

double NativePollsPerSecond() {
    const auto start = std::chrono::steady_clock::now();
    uint32_t left = kPolls;
    while (left > 0 && !(nativeRead(0x379) & 0x80)) --left;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (left != 0) throw std::runtime_error("the native poll ended early");
    return kPolls / seconds;
}

}  // namespace

int main() {
    std::printf("%-52s %16s\n", "status poll", "polls/s");
    try {
        std::printf("%-52s %16.0f\n", "emulated, the read inline", EmulatedPollsPerSecond(false));
        std::printf("%-52s %16.0f\n", "emulated, the read in a routine called and returned",
                    EmulatedPollsPerSecond(true));
        std::printf("%-52s %16.0f\n", "native, the read through a pointer", NativePollsPerSecond());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "emulator_port_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
