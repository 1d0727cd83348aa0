#include "sim/parallel_port.h"

#include <fmt/format.h>

namespace orvane::sim {

ParallelPort::ParallelPort(Wiring& wiring, const PortConfig& config, AdapterLink* adapter)
    : wiring_(wiring),
      adapter_(adapter),
      base_(config.base),
      bidirectional_(config.kind == PortKind::Ps2 || config.kind == PortKind::Epp),
      epp_(config.kind == PortKind::Epp),
      controlReadback_(config.kind == PortKind::Split) {}

uint8_t ParallelPort::Read(unsigned offset) {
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

void ParallelPort::Write(unsigned offset, uint8_t value) {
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

uint8_t ParallelPort::ReadStatus() {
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

void ParallelPort::WriteControl(uint8_t value) {
    const uint8_t before = control_;
    control_ = value;
    const bool listening = !(value & lpt::kSelectIn);
    const bool strobeRaised = (value & lpt::kStrobe) && !(before & lpt::kStrobe);
    const bool autoFdRaised = (value & lpt::kAutoFd) && !(before & lpt::kAutoFd);
    if ((strobeRaised || autoFdRaised) && !listening)
        wiring_.Violate(CheckKind::StrobeWhileDeselected,
                        fmt::format("control 0x{:02x} strobes with nSelectIn asserted", value));
    if (!adapter_) return;
    if (!(value & lpt::kInit)) adapter_->LinkReset();
    if (!listening) {
        if (!(value & lpt::kStrobe)) adapter_->StrobeReleased();
        return;
    }
    if (autoFdRaised) adapter_->AddressStrobe(DataLines());
    if (strobeRaised) adapter_->DataStrobe(DataLines());
    if (!(value & lpt::kStrobe)) adapter_->StrobeReleased();
}

uint8_t ParallelPort::EppRead(unsigned offset) {
    if (!(control_ & lpt::kDirection))
        wiring_.Violate(CheckKind::EppWrongDirection,
                        "EPP read cycle with the data lines driven by the port");
    if (!adapter_ || !adapter_->EppMode()) {
        eppTimeout_ = true;
        wiring_.Emit(LinkEvent{.time = wiring_.now, .kind = LinkEventKind::EppTimeout,
                               .base = base_});
        return 0xFF;
    }
    return offset == lpt::kEppAddress ? adapter_->EppAddressRead() : adapter_->EppDataRead();
}

void ParallelPort::EppWrite(unsigned offset, uint8_t value) {
    if (control_ & lpt::kDirection)
        wiring_.Violate(CheckKind::EppWrongDirection,
                        "EPP write cycle with the data lines turned to input");
    if (!adapter_ || !adapter_->EppMode()) {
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
