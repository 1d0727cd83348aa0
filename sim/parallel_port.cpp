/*
 * Turns control register writes and EPP cycles into calls on the attached adapter, and reports
 * protocol breaches to the shared wiring. The inline register access in the header comes here when
 * a strobe rises, when nInit is asserted, or for an EPP cycle. A control write tries a quick
 * strobe first and falls back to the full path. A breach is recorded but does not throw, so the
 * simulation carries on.
 */
#include "sim/parallel_port.h"

#include <fmt/format.h>

namespace orvane::sim {

// The adapter may be null, for a port with nothing attached, so every use has to be guarded by a
// test.
ParallelPort::ParallelPort(Wiring& wiring, const PortConfig& config, AdapterLink* adapter)
    : wiring_(wiring),
      adapter_(adapter),
      base_(config.base),
      bidirectional_(config.kind == PortKind::Ps2 || config.kind == PortKind::Epp),
      epp_(config.kind == PortKind::Epp),
      controlReadback_(config.kind == PortKind::Split) {}

void ParallelPort::ControlEdges(uint8_t value, uint8_t raised) {
    // One strobe to a listening adapter that takes it quickly: no call, so
    // no registers to save; anything else goes the full way.
    constexpr uint8_t kBothStrobes = lpt::kStrobe | lpt::kAutoFd;
    // With both strobes ruled out, exactly one can have been raised: going from 0x04 to 0x06 gives
    // raised 0x02, an address strobe.
    if (adapter_ && (value & lpt::kInit) && !(value & lpt::kSelectIn) &&
        (value & kBothStrobes) != kBothStrobes) {
        // A refused strobe is sent again by the full path, so a quick call that returns false must
        // not have acted on it.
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

// The order matters: a link reset comes before the strobes of the same write, the address strobe
// before the data strobe, and the release last.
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
        // Looks at the levels, not just the new edges: 0x05 followed by 0x07 raises only nAutoFd,
        // yet is reported because nStrobe is still held.
        if (raised && (value & kBothStrobes) == kBothStrobes)
            wiring_.Violate(CheckKind::StrobesTogether,
                            fmt::format("control 0x{:02x} asserts nAutoFd and nStrobe together", value));
        if (raised & lpt::kAutoFd) adapter_->AddressStrobe(DataLines());
        if (raised & lpt::kStrobe) adapter_->DataStrobe(DataLines(), PortDrivesData(value));
    }
    // Outside the listening test, so a deselected adapter still learns that nStrobe was let go.
    if (!(value & lpt::kStrobe)) adapter_->StrobeReleased();
}

void ParallelPort::StrobeWhileDeselected(uint8_t value) {
    wiring_.Violate(CheckKind::StrobeWhileDeselected,
                    fmt::format("control 0x{:02x} strobes with nSelectIn asserted", value));
}

bool ParallelPort::EppCycleReachesAdapter(bool write) {
    if (!adapter_) return false;
    if (control_ & lpt::kSelectIn) {
        wiring_.Violate(CheckKind::EppWhileDeselected,
                        fmt::format("EPP {} cycle with nSelectIn asserted (control 0x{:02x})",
                                    write ? "write" : "read", control_));
        return false;
    }
    // An adapter outside EPP mode gives a plain time-out, with no breach reported.
    return adapter_->EppMode();
}

uint8_t ParallelPort::EppRead(unsigned offset) {
    // The wrong direction is only reported; the cycle still runs and may reach the adapter.
    if (!(control_ & lpt::kDirection))
        wiring_.Violate(CheckKind::EppWrongDirection,
                        "EPP read cycle with the data lines driven by the port");
    if (!EppCycleReachesAdapter(false)) {
        // Stays set across later cycles until a status read clears it.
        eppTimeout_ = true;
        wiring_.Emit(LinkEvent{.time = wiring_.now, .kind = LinkEventKind::EppTimeout,
                               .base = base_});
        return 0xFF;
    }
    // Every offset other than the address register counts as a data cycle.
    return offset == lpt::kEppAddress ? adapter_->EppAddressRead() : adapter_->EppDataRead();
}

void ParallelPort::EppWrite(unsigned offset, uint8_t value) {
    if (control_ & lpt::kDirection)
        wiring_.Violate(CheckKind::EppWrongDirection,
                        "EPP write cycle with the data lines turned to input");
    if (!EppCycleReachesAdapter(true)) {
        eppTimeout_ = true;
        wiring_.Emit(LinkEvent{.time = wiring_.now, .kind = LinkEventKind::EppTimeout,
                               .base = base_});
        return;
    }
    if (offset == lpt::kEppAddress) {
        adapter_->EppAddress(value);
    } else {
        adapter_->EppDataWrite(value);
    }
}

}  // namespace orvane::sim
