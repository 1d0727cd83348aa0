// Hosted processor operations: each goes to the attached PortBus.
#include "platform/hosted/port_bus.h"

#include "platform/hosted/port_trap.h"
#include "platform/processor.h"

namespace orvane::hosted {
namespace {

// The map of a processor with no trap installed: no port traps.
constexpr PortTrap::Map kNoTraps{};

struct HostedProcessor {
    PortBus* bus = nullptr;
    PortBus::PauseClock pauses;
    PortTrap* trap = nullptr;
    // The installed trap's map, or one that traps nothing: the access path
    // tests its port's flag and nothing before it.
    const PortTrap::Map* trapped = &kNoTraps;
    bool masked = false;
    MaskCounters violations;

    bool Traps(uint16_t port) const { return PortTrap::Traps(*trapped, port); }
    // Every port access passes here first.
    void Screen(uint16_t port, bool write) {
        if (Traps(port)) [[unlikely]] trap->Trapped(port, write);
    }

    // With no bus attached the port space floats: reads give 0xFF, writes vanish.
    uint8_t InByte(uint16_t port) { return bus ? bus->InByte(port) : 0xFF; }
    void OutByte(uint16_t port, uint8_t value) {
        if (bus) bus->OutByte(port, value);
    }
    // A trapped byte access is reported and then made, out of the access
    // path, so that the plain access saves no registers and ends in the
    // bus's own call.
    [[gnu::noinline]] uint8_t TrappedInByte(uint16_t port) {
        trap->Trapped(port, false);
        return InByte(port);
    }
    [[gnu::noinline]] void TrappedOutByte(uint16_t port, uint8_t value) {
        trap->Trapped(port, true);
        OutByte(port, value);
    }
};

// One processor per process: the driver runs on one thread of control.
HostedProcessor processor;

}  // namespace

PortTrap* InstallPortTrap(PortTrap* trap) {
    PortTrap* const replaced = processor.trap;
    processor.trap = trap;
    processor.trapped = trap ? &trap->Flags() : &kNoTraps;
    return replaced;
}

uint16_t PortBus::InWord(uint16_t port) {
    const uint8_t low = InByte(port);
    const uint8_t high = InByte(static_cast<uint16_t>(port + 1));
    return static_cast<uint16_t>(low | (high << 8));
}

void PortBus::InBytes(uint16_t port, uint8_t* buffer, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) buffer[i] = InByte(port);
}

void PortBus::OutBytes(uint16_t port, const uint8_t* buffer, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) OutByte(port, buffer[i]);
}

void AttachPortBus(PortBus* bus) {
    processor.bus = bus;
    processor.pauses = bus ? bus->Pauses() : PortBus::PauseClock{};
    processor.masked = false;
    processor.violations = {};
    if (bus) bus->InterruptMaskIs(false);
}

PortBus* AttachedPortBus() { return processor.bus; }

bool InterruptsMasked() { return processor.masked; }

MaskCounters MaskViolationCounts() { return processor.violations; }

}  // namespace orvane::hosted

using orvane::hosted::MaskViolation;
using orvane::hosted::processor;

extern "C" UCHAR PortInByte(USHORT Port) {
    if (processor.Traps(Port)) [[unlikely]] return processor.TrappedInByte(Port);
    return processor.InByte(Port);
}

extern "C" VOID PortOutByte(USHORT Port, UCHAR Value) {
    if (processor.Traps(Port)) [[unlikely]] return processor.TrappedOutByte(Port, Value);
    processor.OutByte(Port, Value);
}

extern "C" USHORT PortInWord(USHORT Port) {
    processor.Screen(Port, false);
    processor.Screen(static_cast<USHORT>(Port + 1), false);
    return processor.bus ? processor.bus->InWord(Port) : 0xFFFF;
}

// A string access names its port once, however many bytes it moves.
extern "C" VOID PortInBytes(USHORT Port, PUCHAR Buffer, ULONG Count) {
    if (Count > 0) processor.Screen(Port, false);
    if (processor.bus) {
        processor.bus->InBytes(Port, Buffer, Count);
    } else {
        for (ULONG i = 0; i < Count; ++i) Buffer[i] = 0xFF;
    }
}

extern "C" VOID PortOutBytes(USHORT Port, const UCHAR* Buffer, ULONG Count) {
    if (Count > 0) processor.Screen(Port, true);
    if (processor.bus) processor.bus->OutBytes(Port, Buffer, Count);
}

extern "C" VOID DisableInterrupts(VOID) {
    if (processor.masked) {
        ++processor.violations.maskedWhileMasked;
        if (processor.bus) processor.bus->InterruptMaskViolated(MaskViolation::MaskedWhileMasked);
        return;
    }
    processor.masked = true;
    if (processor.bus) processor.bus->InterruptMaskChanged(true);
}

extern "C" VOID EnableInterrupts(VOID) {
    if (!processor.masked) {
        ++processor.violations.unmaskedWhileUnmasked;
        if (processor.bus)
            processor.bus->InterruptMaskViolated(MaskViolation::UnmaskedWhileUnmasked);
        return;
    }
    processor.masked = false;
    if (processor.bus) processor.bus->InterruptMaskChanged(false);
}

extern "C" VOID SettlingPause(VOID) {
    if (processor.pauses.now) {
        *processor.pauses.now += processor.pauses.pauseNs;
    } else if (processor.bus) {
        processor.bus->SettlingPause();
    }
}

extern "C" VOID CountdownLoop(ULONG Turns) {
    if (processor.bus) processor.bus->CountdownLoop(Turns);
}
