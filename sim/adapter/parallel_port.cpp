#include "sim/adapter/parallel_port.h"

#include <fmt/format.h>

namespace orvane::sim {

ParallelPort::ParallelPort(Wiring& wiring, const PortConfig& config, AdapterLink* adapter,
                           uint64_t ioCycleNs)
    : wiring_(wiring),
      adapter_(adapter),
      base_(config.base),
      bidirectional_(config.kind == PortKind::Ps2 || config.kind == PortKind::Epp),
      epp_(config.kind == PortKind::Epp),
      controlReadback_(config.kind == PortKind::Split),
      eppTimeoutBeyondAccessNs_(lpt::kEppTimeoutNs > ioCycleNs ? lpt::kEppTimeoutNs - ioCycleNs : 0) {}

void ParallelPort::ControlEdges(uint8_t value, uint8_t raised) {
    // One strobe to a listening adapter that takes it quickly: no call, so
    // no registers to save; anything else goes the full way.
    constexpr uint8_t kBothStrobes = lpt::kStrobe | lpt::kAutoFd;
    if (adapter_ && (value & lpt::kInit) && !(value & lpt::kSelectIn) &&
        (value & kBothStrobes) != kBothStrobes) {
        const bool quick = raised == lpt::kAutoFd ? adapter_->QuickAddressStrobe(DataLines())
                           : raised == lpt::kStrobe
                               ? adapter_->QuickDataStrobe(PortDrivesData(value))
                               : false;
        if (quick) {
            if (!(value & lpt::kStrobe)) adapter_->StrobeReleased();
            return;
        }
    }
    ControlEdgesFull(value, raised);
}

void ParallelPort::ControlEdgesFull(uint8_t value, uint8_t raised) {
    const bool listening = !(value & lpt::kSelectIn);
    if (raised && !listening) StrobeWhileDeselected(value);
    if (!adapter_) return;
    if (!(value & lpt::kInit)) {
        // A deselected adapter ignores nInit as it ignores the strobes.
        if (listening)
            adapter_->LinkReset();
        else
            wiring_.Violate(CheckKind::InitWhileDeselected,
                            fmt::format("control 0x{:02x} asserts nInit with nSelectIn asserted", value));
    }
    if (listening) {
        constexpr uint8_t kBothStrobes = lpt::kStrobe | lpt::kAutoFd;
        if (raised && (value & kBothStrobes) == kBothStrobes)
            wiring_.Violate(CheckKind::StrobesTogether,
                            fmt::format("control 0x{:02x} asserts nAutoFd and nStrobe together", value));
        if (raised & lpt::kAutoFd) adapter_->AddressStrobe(DataLines());
        if (raised & lpt::kStrobe) adapter_->DataStrobe(DataLines(), PortDrivesData(value));
    }
    if (!(value & lpt::kStrobe)) adapter_->StrobeReleased();
}

void ParallelPort::StrobeWhileDeselected(uint8_t value) {
    wiring_.Violate(CheckKind::StrobeWhileDeselected,
                    fmt::format("control 0x{:02x} strobes with nSelectIn asserted", value));
}

bool ParallelPort::EppCycleRuns(bool read) {
    if (((control_ & lpt::kDirection) != 0) != read)
        wiring_.Violate(CheckKind::EppWrongDirection,
                        read ? "EPP read cycle with the data lines driven by the port"
                             : "EPP write cycle with the data lines turned to input");
    if (adapter_ && (control_ & lpt::kSelectIn))
        wiring_.Violate(CheckKind::EppWhileDeselected,
                        fmt::format("EPP {} cycle with nSelectIn asserted (control 0x{:02x})",
                                    read ? "read" : "write", ControlLatch()));
    return EppState(read);
}

void ParallelPort::EppTimedOut() {
    eppTimeout_ = true;
    wiring_.Lengthen(eppTimeoutBeyondAccessNs_);
    wiring_.Emit(LinkEvent{.time = wiring_.now, .kind = LinkEventKind::EppTimeout, .base = base_});
}

uint8_t ParallelPort::EppRead(unsigned offset) {
    // With the strobe bits held by the software no cycle runs: nothing
    // drives the lines the port reads.
    if (!EppCycleRuns(true)) return 0xFF;
    if (!adapter_ || !adapter_->EppMode()) {
        EppTimedOut();
        return 0xFF;
    }
    return offset == lpt::kEppAddress ? adapter_->EppAddressRead() : adapter_->EppDataRead();
}

void ParallelPort::EppWrite(unsigned offset, uint8_t value) {
    if (!EppCycleRuns(false)) return;
    if (!adapter_ || !adapter_->EppMode()) return EppTimedOut();
    if (offset == lpt::kEppAddress) {
        adapter_->EppAddress(value);
    } else {
        adapter_->EppDataWrite(value);
    }
}

}  // namespace orvane::sim
