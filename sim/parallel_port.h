// One PC parallel port: data, status and control registers, and on EPP ports
// the EPP address and data registers, with the capabilities of its kind.
// Line inversions of the standard port are handled here and nowhere else.
#pragma once

#include <cstdint>

#include "sim/adapter_link.h"
#include "sim/machine_config.h"
#include "sim/wiring.h"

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
}  // namespace lpt

class ParallelPort {
public:
    ParallelPort(Wiring& wiring, const PortConfig& config, AdapterLink* adapter);

    uint16_t Base() const { return base_; }
    uint8_t DataLatch() const { return data_; }
    uint8_t ControlLatch() const { return control_; }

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
                return static_cast<uint8_t>((control_ & ~0x0E) | adapter_->ControlPull());
            return control_;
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
            break;  // read only
        case lpt::kControl:
            WriteControl(value);
            break;
        default:
            if (epp_) EppWrite(offset, value);
            break;
        }
    }

    // EPP data cycles of this direction reach the adapter with no breach:
    // the data lines turned to input for reads, driven for writes.
    bool EppCyclesReachAdapter(bool read) const {
        return epp_ && adapter_ && !(control_ & lpt::kSelectIn) && adapter_->EppMode() &&
               ((control_ & lpt::kDirection) != 0) == read;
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
        if (epp_) {
            // Bit 0 is the EPP time-out flag; reading the status clears it.
            low = static_cast<uint8_t>(0x06 | (eppTimeout_ ? 1 : 0));
            eppTimeout_ = false;
        }
        return static_cast<uint8_t>(low | (lines & 0x78) | (~lines & 0x80));
    }
    [[gnu::always_inline]] void WriteControl(uint8_t value) {
        const uint8_t before = control_;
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
    // Whether an EPP cycle reaches an adapter in EPP mode; a cycle while the
    // adapter is deselected is a breach and times out.
    bool EppCycleReachesAdapter(bool write);
    uint8_t EppRead(unsigned offset);
    void EppWrite(unsigned offset, uint8_t value);

    Wiring& wiring_;
    AdapterLink* adapter_;
    uint16_t base_;
    bool bidirectional_;
    bool epp_;
    bool controlReadback_;
    uint8_t data_ = 0x00;
    uint8_t control_ = lpt::kPowerOnControl;
    bool eppTimeout_ = false;
};

}  // namespace orvane::sim
