#include "image/string_runs.h"

#include <vector>

#include "platform/processor.h"

namespace orvane::image {
namespace {

constexpr uint8_t kRep = 0xF3;
constexpr uint8_t kInsb = 0x6C;
constexpr uint8_t kOutsb = 0x6E;
constexpr uint32_t kDirectionFlag = 1u << 10;
// Further than either routine's string instruction lies from its start.
constexpr uint32_t kSearch = 64;

}  // namespace

StringRuns::StringRuns(Emulator& emulator, const MappedImage& image, const LinkMap& map, PortHooks& ports,
                       RangeGiven given)
    : emulator_(emulator), ports_(ports), given_(std::move(given)) {
    Hook(image, map, "PortInBytes", kInsb, &OnInString);
    Hook(image, map, "PortOutBytes", kOutsb, &OnOutString);
}

void StringRuns::Hook(const MappedImage& image, const LinkMap& map, const char* routine, uint8_t opcode,
                      void (*callback)(uc_engine*, uint64_t, uint32_t, void*)) {
    const auto address = map.Address(routine);
    if (!address) return;
    const uint32_t start = image.Rebased(*address);
    std::vector<uint8_t> code(kSearch);
    if (!emulator_.TryRead(start, code)) return;
    for (uint32_t i = 0; i + 1 < code.size(); ++i) {
        if (code[i] != kRep || code[i + 1] != opcode) continue;
        uc_hook hook;
        uc_hook_add(emulator_.Engine(), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(callback), this, start + i,
                    start + i);
        return;
    }
}

bool StringRuns::Whole(int pointerRegister, uint32_t& count, uint32_t& pointer) {
    if (emulator_.Register(UC_X86_REG_EFLAGS) & kDirectionFlag) return false;
    count = emulator_.Register(UC_X86_REG_ECX);
    pointer = emulator_.Register(pointerRegister);
    return count >= 2 && given_(pointer, count);
}

// The engine runs a rep instruction one iteration at a time and comes here
// before each: a run that could not go whole at first is looked at again
// with what is left of it.
void StringRuns::OnInString(uc_engine*, uint64_t, uint32_t, void* self) {
    auto& runs = *static_cast<StringRuns*>(self);
    uint32_t count = 0, buffer = 0;
    if (!runs.Whole(UC_X86_REG_EDI, count, buffer)) return;
    const auto port = static_cast<USHORT>(runs.emulator_.Register(UC_X86_REG_EDX));
    if (!runs.ports_.BeginStringRun(true, count)) return;
    std::vector<uint8_t> bytes(count);
    PortInBytes(port, bytes.data(), count);
    runs.emulator_.Write(buffer, bytes);
    // As the instruction leaves them; with ECX 0 it then moves nothing.
    runs.emulator_.SetRegister(UC_X86_REG_EDI, buffer + count);
    runs.emulator_.SetRegister(UC_X86_REG_ECX, 0);
    ++runs.wholeRuns_;
}

void StringRuns::OnOutString(uc_engine*, uint64_t, uint32_t, void* self) {
    auto& runs = *static_cast<StringRuns*>(self);
    uint32_t count = 0, buffer = 0;
    if (!runs.Whole(UC_X86_REG_ESI, count, buffer)) return;
    const auto port = static_cast<USHORT>(runs.emulator_.Register(UC_X86_REG_EDX));
    std::vector<uint8_t> bytes(count);
    if (!runs.emulator_.TryRead(buffer, bytes)) return;
    if (!runs.ports_.BeginStringRun(false, count)) return;
    PortOutBytes(port, bytes.data(), count);
    runs.emulator_.SetRegister(UC_X86_REG_ESI, buffer + count);
    runs.emulator_.SetRegister(UC_X86_REG_ECX, 0);
    ++runs.wholeRuns_;
}

}  // namespace orvane::image
