#include "image/port_hooks.h"

#include "image/stack_arguments.h"

#include <algorithm>

#include "platform/hosted/port_bus.h"
#include "platform/processor.h"

namespace orvane::image {
namespace {

constexpr uint32_t kInterruptFlag = 1u << 9;
constexpr uint32_t kReservedFlag = 1u << 1;  // always set on the i386

}  // namespace

PortHooks::PortHooks(Emulator& emulator, const MappedImage& image, const LinkMap* map,
                     CallBudget& budget)
    : emulator_(emulator), budget_(budget) {
    uc_hook hook;
    uc_hook_add(emulator.Engine(), &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&OnIn), this, 1, 0,
                UC_X86_INS_IN);
    uc_hook_add(emulator.Engine(), &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&OnOut), this, 1, 0,
                UC_X86_INS_OUT);
    if (map == nullptr) return;
    HookRoutine(*map, image, "SettlingPause", settlingPause_);
    HookRoutine(*map, image, "CountdownLoop", countdownLoop_);
    HookRoutine(*map, image, "DisableInterrupts", disable_);
    HookRoutine(*map, image, "EnableInterrupts", enable_);
    HookRoutine(*map, image, "PortInBytes", inBytes_);
    HookRoutine(*map, image, "PortOutBytes", outBytes_);
    routinesHooked_ = true;
}

// Leaves `at` zero and installs nothing when the map lacks the name. Otherwise begin and end are
// the same address, so the hook fires at the routine's entry and not through its body.
void PortHooks::HookRoutine(const LinkMap& map, const MappedImage& image, const char* name,
                            uint32_t& at) {
    const auto address = map.Address(name);
    // A routine the linker dropped is one the driver never calls.
    if (!address) return;
    at = image.Rebased(*address);
    uc_hook hook;
    uc_hook_add(emulator_.Engine(), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&OnRoutine), this,
                at, at);
}

void PortHooks::SyncInterruptMask() {
    const bool masked = !(emulator_.Register(UC_X86_REG_EFLAGS) & kInterruptFlag);
    // Only a change is passed on, so a mask already reported by a routine hook is not reported a
    // second time at the next port access.
    if (masked == hosted::InterruptsMasked()) return;
    if (masked) {
        DisableInterrupts();
    } else {
        EnableInterrupts();
    }
}

uint32_t PortHooks::EntryFlags() const {
    // Gives 0x202 with interrupts enabled and 0x2 with them masked.
    return kReservedFlag | (hosted::InterruptsMasked() ? 0 : kInterruptFlag);
}

bool PortHooks::BeginStringRun(bool in, uint32_t count) {
    budget_.Progress();
    if (Halted()) return false;
    SyncInterruptMask();
    uint32_t& left = in ? stringInLeft_ : stringOutLeft_;
    left -= std::min(left, count);
    return true;
}

uint32_t PortHooks::OnIn(uc_engine*, uint32_t port, int size, void* self) {
    auto& hooks = *static_cast<PortHooks*>(self);
    hooks.budget_.Progress();
    if (hooks.Halted()) return 0;
    hooks.SyncInterruptMask();
    const auto at = static_cast<USHORT>(port);
    if (size == 2) return PortInWord(at);
    if (size == 4) return PortInWord(at) | static_cast<uint32_t>(PortInWord(static_cast<USHORT>(at + 2))) << 16;
    if (hooks.stringInLeft_ > 0) {
        --hooks.stringInLeft_;
        UCHAR value;
        PortInBytes(at, &value, 1);
        return value;
    }
    return PortInByte(at);
}

void PortHooks::OnOut(uc_engine*, uint32_t port, int size, uint32_t value, void* self) {
    auto& hooks = *static_cast<PortHooks*>(self);
    hooks.budget_.Progress();
    if (hooks.Halted()) return;
    hooks.SyncInterruptMask();
    const auto at = static_cast<USHORT>(port);
    // The driver writes bytes only; a wider write reaches the bus low byte first.
    for (int i = 0; i < size; ++i) {
        const auto byte = static_cast<UCHAR>(value >> (8 * i));
        const auto to = static_cast<USHORT>(at + i);
        if (hooks.stringOutLeft_ > 0) {
            --hooks.stringOutLeft_;
            PortOutBytes(to, &byte, 1);
        } else {
            PortOutByte(to, byte);
        }
    }
}

void PortHooks::OnRoutine(uc_engine*, uint64_t address, uint32_t, void* self) {
    auto& hooks = *static_cast<PortHooks*>(self);
    if (hooks.Halted()) return;
    const auto at = static_cast<uint32_t>(address);
    // A stack that cannot be read faults on the routine's own first access.
    auto argument = [&](uint32_t index) { return StackArgument(hooks.emulator_, index).value_or(0); };
    if (at == hooks.settlingPause_) {
        SettlingPause();
    } else if (at == hooks.countdownLoop_) {
        CountdownLoop(argument(0));
    } else if (at == hooks.disable_) {
        DisableInterrupts();
    } else if (at == hooks.enable_) {
        EnableInterrupts();
    } else if (at == hooks.inBytes_) {
        hooks.stringInLeft_ = argument(2);
    } else if (at == hooks.outBytes_) {
        hooks.stringOutLeft_ = argument(2);
    }
}

}  // namespace orvane::image
