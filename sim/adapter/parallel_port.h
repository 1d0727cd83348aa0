// One PC parallel port: data, status and control registers, and on EPP ports
// the EPP address and data registers, with the capabilities of its kind.
// Line inversions of the standard port are handled here and nowhere else.
#pragma once

#include <cstdint>

#include "sim/adapter/adapter_link.h"
#include "sim/machine/machine_config.h"
#include "sim/machine/wiring.h"

namespace orvane::sim {

namespace lpt {
constexpr unsigned kData = 0;
constexpr unsigned kStatus = 1;
constexpr unsigned kControl = 2;
constexpr unsigned kEppAddress = 3;
constexpr unsigned kEppData = 4;

constexpr uint8_t kStrobe = 0x01;     // 1 asserts nStrobe
constexpr uint8_t kAutoFd = 0x02;     // 1 asserts nAutoFd
constexpr uint8_t kInit = 0x04;       // 0 asserts nInit
constexpr uint8_t kSelectIn = 0x08;   // 1 asserts nSelectIn: the adapter stops listening
constexpr uint8_t kDirection = 0x20;  // 1 turns the data lines to input

constexpr uint8_t kPowerOnControl = 0x0C;
// The control latch holds bits 0-5; bits 6 and 7 have no latch and read 1.
constexpr uint8_t kControlLatchBits = 0x3F;
constexpr uint8_t kControlUnlatched = 0xC0;

// The port runs an EPP cycle itself, on nWrite, nDataStb, nAddrStb and
// nInit; it does so only while the software's own strobe bits leave those
// lines to it and the data lines face the cycle's way: control & 0x2F is
// 0x04 for a write, 0x24 for a read.
constexpr uint8_t kEppStateBits = 0x2F;
constexpr uint8_t kEppWriteState = 0x04;
constexpr uint8_t kEppReadState = 0x24;
// Status bit 0 on an EPP port: an EPP cycle timed out. A status write with
// this bit set clears it.
constexpr uint8_t kEppTimeout = 0x01;
// How long the port waits for a peripheral to answer an EPP cycle before it
// gives up and ends the I/O cycle.
constexpr uint64_t kEppTimeoutNs = 10'000;
}  // namespace lpt

class ParallelPort {
public:
    // ioCycleNs: what an access costs the processor, part of the time an
    // unanswered EPP cycle holds the bus.
    ParallelPort(Wiring& wiring, const PortConfig& config, AdapterLink* adapter,
                 uint64_t ioCycleNs);

    uint16_t Base() const { return base_; }
    uint8_t DataLatch() const { return data_; }
    uint8_t ControlLatch() const { return control_ & lpt::kControlLatchBits; }

    // The access path: kept in the header so the machine's access loop
    // compiles into one piece.
    [[gnu::always_inline]] uint8_t Read(unsigned offset) {
        switch (offset) {
        case lpt::kData:
            return DataLines();
        case lpt::kStatus:
            return ReadStatus();
        case lpt::kControl:
            if (controlReadback_ && adapter_ && adapter_->PullsControl())
                return static_cast<uint8_t>((control_ & ~0x0E) | adapter_->ControlPull() |
                                            lpt::kControlUnlatched);
            return control_ | lpt::kControlUnlatched;
        default:
            return epp_ ? EppRead(offset) : 0xFF;
        }
    }

    [[gnu::always_inline]] void Write(unsigned offset, uint8_t value) {
        switch (offset) {
        case lpt::kData:
            data_ = value;
            break;
        case lpt::kStatus:
            // Its lines are inputs; on an EPP port a write with bit 0 set
            // clears the time-out flag.
            if (value & lpt::kEppTimeout) eppTimeout_ = false;
            break;
        case lpt::kControl:
            WriteControl(value);
            break;
        default:
            if (epp_) EppWrite(offset, value);
            break;
        }
    }

    // EPP data cycles of this direction run and reach the adapter with no
    // breach: the control register in that direction's EPP state, the
    // adapter in EPP mode.
    bool EppCyclesReachAdapter(bool read) const {
        return epp_ && adapter_ && EppState(read) && adapter_->EppMode();
    }

private:
    bool Reversed() const { return bidirectional_ && (control_ & lpt::kDirection); }
    // What the data lines carry now.
    uint8_t DataLines() const {
        if (!Reversed()) return data_;
        return adapter_ && adapter_->DrivesData() ? adapter_->DataOut() : 0xFF;
    }
    [[gnu::always_inline]] uint8_t ReadStatus() {
        // Lines nError..Busy, 1 = high; with nothing attached they float high.
        const uint8_t lines = adapter_ ? adapter_->StatusLines(DataLines()) : 0xF8;
        uint8_t low = 0x07;
        // Bit 0 is the EPP time-out flag; a read leaves it as it is.
        if (epp_) low = static_cast<uint8_t>(0x06 | (eppTimeout_ ? lpt::kEppTimeout : 0));
        return static_cast<uint8_t>(low | (lines & 0x78) | (~lines & 0x80));
    }
    [[gnu::always_inline]] void WriteControl(uint8_t value) {
        const uint8_t before = control_;
        // Bits 6 and 7 are kept as written but reach nothing: every read of
        // them gives 1, and ControlLatch() leaves them out.
        control_ = value;
        // Only a raised strobe or nInit asserted makes the adapter act; the
        // rest of the writes stay on this short path, with no call.
        const uint8_t raised = value & ~before & (lpt::kStrobe | lpt::kAutoFd);
        if (raised || !(value & lpt::kInit)) return ControlEdges(value, raised);
        if (adapter_ && !(value & lpt::kStrobe)) adapter_->StrobeReleased();
    }
    // The adapter's reaction to a control write with edges; nStrobe, if
    // released, is released after the edges are seen.
    void ControlEdges(uint8_t value, uint8_t raised);
    [[gnu::noinline]] void ControlEdgesFull(uint8_t value, uint8_t raised);
    void StrobeWhileDeselected(uint8_t value);
    // The data lines stay the port's while the direction bit is clear.
    static bool PortDrivesData(uint8_t control) { return !(control & lpt::kDirection); }
    // The software strobe bits and the direction leave an EPP cycle of this
    // direction to the port.
    bool EppState(bool read) const {
        return (control_ & lpt::kEppStateBits) == (read ? lpt::kEppReadState : lpt::kEppWriteState);
    }
    // The breaches of an EPP access, then whether the port runs the cycle.
    bool EppCycleRuns(bool read);
    // No peripheral answered: the port waits out its time-out and sets the flag.
    void EppTimedOut();
    uint8_t EppRead(unsigned offset);
    void EppWrite(unsigned offset, uint8_t value);

    Wiring& wiring_;
    AdapterLink* adapter_;
    uint16_t base_;
    bool bidirectional_;
    bool epp_;
    bool controlReadback_;
    // What an unanswered EPP cycle costs beyond the access itself.
    uint64_t eppTimeoutBeyondAccessNs_;
    uint8_t data_ = 0x00;
    uint8_t control_ = lpt::kPowerOnControl;
    bool eppTimeout_ = false;
};

}  // namespace orvane::sim
