// The hosted platform's seam: where the driver's processor operations go when
// the driver runs in a process instead of a kernel.
//
// A machine (the simulator in sim/, or a scripted fixture in a test) attaches
// one PortBus; every PortInByte, PortOutByte, string access, settling pause,
// countdown loop and port driver stall then reaches it as one virtual call
// (a pause on a bus that names its pause clock as a plain add to it).
// Interrupt masking is tracked here, not in the bus: the bus is told the
// mask when it is attached and of every change after, so it keeps its own
// view from what reaches it and needs no look at the processor.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/hosted/data_phase_record.h"

namespace orvane::hosted {

enum class MaskViolation : uint8_t {
    MaskedWhileMasked,      // DisableInterrupts with interrupts already masked
    UnmaskedWhileUnmasked,  // EnableInterrupts with interrupts not masked
};

class PortBus {
public:
    virtual uint8_t InByte(uint16_t port) = 0;
    virtual void OutByte(uint16_t port, uint8_t value) = 0;
    // An ISA 16-bit read of an 8-bit device: two cycles, low byte first.
    virtual uint16_t InWord(uint16_t port);
    virtual void InBytes(uint16_t port, uint8_t* buffer, uint32_t count);
    virtual void OutBytes(uint16_t port, const uint8_t* buffer, uint32_t count);
    virtual void SettlingPause() = 0;
    virtual void CountdownLoop(uint32_t turns) = 0;
    // ScsiPortStallExecution: the stand-in port driver charges it here.
    virtual void Stall(uint32_t microseconds) = 0;
    // Called after every DisableInterrupts / EnableInterrupts that changed
    // the mask, and for every one that broke the rule.
    virtual void InterruptMaskChanged(bool masked) { (void)masked; }
    virtual void InterruptMaskViolated(MaskViolation violation) { (void)violation; }
    // The mask as it is when the bus is attached: a state to start from,
    // not a change.
    virtual void InterruptMaskIs(bool masked) { (void)masked; }
    // The data the SCSI bus carried, where the bus has devices on it to see
    // it; nullptr where it does not (a scripted port).
    virtual DataPhaseRecord* DataPhases() { return nullptr; }

    // The bus's clock in nanoseconds, where it keeps one: the port driver
    // times requests and its timer on it.
    virtual std::optional<uint64_t> NowNs() { return std::nullopt; }
    // Time passing while no miniport routine runs: the port driver waiting
    // for a request's time-out or its timer.
    virtual void Idle(uint64_t nanoseconds) { (void)nanoseconds; }
    // The longest stretch with interrupts masked since the last call, in
    // nanoseconds (0 where the bus keeps no clock); the figure then starts
    // again, so the port driver can measure it call by call.
    virtual uint64_t TakeLongestMaskedNs() { return 0; }

    // Where a settling pause is nothing but time passing on a clock of
    // nanoseconds, the bus names that clock and the pause's length, and the
    // processor adds the pause itself, with no call (the driver pauses
    // between nearly every two accesses). A bus that does anything else for
    // a pause names none and is called.
    struct PauseClock {
        uint64_t* now = nullptr;
        uint64_t pauseNs = 0;
    };
    virtual PauseClock Pauses() { return {}; }

protected:
    ~PortBus() = default;
};

// Attach the bus the driver's port operations go to (nullptr detaches).
// Attaching and detaching reset the interrupt mask to unmasked; the bus
// attached is told so.
void AttachPortBus(PortBus* bus);
PortBus* AttachedPortBus();

// The processor's interrupt mask as the driver left it.
bool InterruptsMasked();

struct MaskCounters {
    uint64_t maskedWhileMasked = 0;
    uint64_t unmaskedWhileUnmasked = 0;
};
MaskCounters MaskViolationCounts();

}  // namespace orvane::hosted
