// What the machine checks on every access, always on: the rules the hardware
// and the system impose on the driver, each counted, each breach kept with the
// moment, the access that broke it and the accesses just before it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/machine/observer.h"

namespace orvane::sim {

enum class CheckKind : uint8_t {
    AccessUnmasked,          // a parallel-port access with processor interrupts unmasked
    MaskedWhileMasked,       // interrupts masked while already masked
    UnmaskedWhileUnmasked,   // interrupts unmasked while not masked
    PortNotRestored,         // at unmasking, data or control not as saved (control with bit 3 set)
    ForeignPortAccess,       // an access outside the parallel ports' registers
    StrobeWhileDeselected,   // nStrobe or nAutoFd asserted while nSelectIn is asserted
    EppWrongDirection,       // EPP read with the data lines driven, or EPP write with them reversed
    ControllerRegister67Write,  // a link write to controller register 6 or 7
    InitiatorCommandBadBits,    // initiator command written with ATN or bits 5-6 set
    AckWithoutReq,           // ACK raised by hand while REQ is released
    SelWhileBusOwned,        // SEL raised while another device owns the bus
    LinkUnderrun,            // a block-read strobe found the armed read FIFO empty
    LinkOverrun,             // a block-write byte handed over while the controller wanted none
    ResetTooShort,           // RST released less than 25 us after it was asserted
    InitWhileDeselected,     // nInit asserted while nSelectIn is asserted
    EppWhileDeselected,      // an EPP cycle while nSelectIn is asserted
    UnknownAddressCode,      // an address byte latched that is no code of the link
    StrobesTogether,         // nAutoFd and nStrobe asserted at once
    ByteReadWhileDriven,     // a byte-read strobe while the port drives the data lines
    ArbitrationDuringReset,  // arbitration begun while RST is on the bus
    TargetModeWrite,         // the mode register written with the target-mode bit
    AckReleasedBeforeReqDrop,  // ACK released while the target still asserts REQ
    DataTakenBeforeValid,    // an in-phase byte acknowledged, its data read before it was valid
    SelectionAnsweredTwice,  // a second device found itself selected after another answered
    DevicesNeverSettle,      // the devices kept reacting to each other without time passing
    KindCount,
};

const char* CheckName(CheckKind kind);

struct Breach {
    CheckKind kind;
    uint64_t time;                     // virtual nanoseconds
    PortAccess access;                 // the access that broke the rule
    std::vector<PortAccess> recent;    // the accesses before it, oldest first
    std::string detail;
};

class CheckReport {
public:
    // Breaches of one rule.
    uint64_t Count(CheckKind kind) const { return counts_[static_cast<size_t>(kind)]; }
    // Breaches of every rule together.
    uint64_t Violations() const;
    // True when no rule but `kind` was broken (`kind` may or may not have been).
    bool NoneExcept(CheckKind kind) const;
    // The first breaches of each rule, in the order they happened.
    const std::vector<Breach>& Records() const { return records_; }

    // Measured, not breaches.
    const std::vector<uint64_t>& ResetPulses() const { return resetPulsesNs_; }  // RST held, ns
    uint64_t LongestMaskedNs() const { return longestMaskedNs_; }
    uint64_t LongestStallUs() const { return longestStallUs_; }

    // One line per rule with its count, then the measurements, then each
    // kept breach with its recent accesses.
    std::string Describe() const;
    // One line: "clean" or the rules broken with their counts.
    std::string Summary() const;

    // Kept breaches per rule; the rest are counted only.
    static constexpr size_t kKeptPerKind = 8;
    static constexpr size_t kRecentAccesses = 16;

    // Filled in by the machine.
    void Record(Breach breach);
    void RecordResetPulse(uint64_t nanoseconds) { resetPulsesNs_.push_back(nanoseconds); }
    void RecordMaskedStretch(uint64_t nanoseconds) {
        if (nanoseconds > longestMaskedNs_) longestMaskedNs_ = nanoseconds;
        if (nanoseconds > longestMaskedSinceTakeNs_) longestMaskedSinceTakeNs_ = nanoseconds;
    }
    // The longest masked stretch since the last take, for figures per call.
    uint64_t TakeLongestMaskedNs() {
        const uint64_t longest = longestMaskedSinceTakeNs_;
        longestMaskedSinceTakeNs_ = 0;
        return longest;
    }
    void RecordStall(uint64_t microseconds) {
        if (microseconds > longestStallUs_) longestStallUs_ = microseconds;
    }

private:
    std::array<uint64_t, static_cast<size_t>(CheckKind::KindCount)> counts_{};
    std::vector<Breach> records_;
    std::vector<uint64_t> resetPulsesNs_;
    uint64_t longestMaskedNs_ = 0;
    uint64_t longestMaskedSinceTakeNs_ = 0;
    uint64_t longestStallUs_ = 0;
};

}  // namespace orvane::sim
