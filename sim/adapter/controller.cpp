#include "sim/adapter/controller.h"

#include <array>

#include <fmt/format.h>

namespace orvane::sim {

namespace {
// SCSI-2's reset hold time: a shorter RST may pass a target by.
constexpr uint64_t kResetHoldNs = 25'000;
// The bus lines each initiator command value asserts, looked up on every
// reaction instead of tested bit by bit.
constexpr std::array<uint16_t, 256> kCommandLines = [] {
    std::array<uint16_t, 256> lines{};
    for (unsigned v = 0; v < 256; ++v) {
        uint16_t l = 0;
        if (v & icr::kAssertAtn) l |= line::kAtn;
        if (v & icr::kAssertSel) l |= line::kSel;
        if (v & icr::kAssertBsy) l |= line::kBsy;
        if (v & icr::kAssertAck) l |= line::kAck;
        if (v & icr::kAssertRst) l |= line::kRst;
        lines[v] = l;
    }
    return lines;
}();
}  // namespace

Controller::Controller(Wiring& wiring) : wiring_(wiring) {}

void Controller::Reset() {
    outputData_ = 0;
    initiatorCommand_ &= icr::kAssertRst;  // its own RST bit stays while it asserts it
    mode_ = 0;
    targetCommand_ = 0;
    selectEnable_ = 0;
    inputData_ = 0;
    // Every latch of bus and status goes with the registers, the busy error
    // too; the interrupt request is what tells the initiator RST was seen.
    busyError_ = false;
    interrupt_ = true;
    arbitrating_ = false;
    lostArbitration_ = false;
    dma_ = Dma::Off;
    holding_ = false;
    dmaAck_ = false;
}

void Controller::StopDma(bool interrupt) {
    dma_ = Dma::Off;
    holding_ = false;
    dmaAck_ = false;
    if (interrupt) interrupt_ = true;
}

void Controller::Write(int r, uint8_t value) {
    const uint64_t t = wiring_.now;
    switch (r) {
    case reg::kData:
        outputData_ = value;
        break;
    case reg::kInitiatorCommand: {
        if (value & (icr::kAssertAtn | icr::kLostArbitration | icr::kArbitrationInProgress))
            wiring_.Violate(CheckKind::InitiatorCommandBadBits,
                            fmt::format("initiator command written with 0x{:02x}", value));
        const uint8_t raised = value & ~initiatorCommand_;
        const uint16_t others = wiring_.bus.LinesExcept(Slot::Controller);
        if ((raised & icr::kAssertAck) && !wiring_.bus.Asserted(line::kReq))
            wiring_.Violate(CheckKind::AckWithoutReq, "ACK raised by hand while REQ is released");
        else if ((raised & icr::kAssertAck) && (others & line::kIo) &&
                 dataReadAt_ > handAckAt_ && dataReadAt_ < wiring_.dataValidSince)
            wiring_.Violate(CheckKind::DataTakenBeforeValid,
                            "ACK raised for a byte whose data lines were read before it was valid");
        if (raised & icr::kAssertAck) handAckAt_ = t;
        if ((raised & icr::kAssertSel) && (others & (line::kBsy | line::kSel)))
            wiring_.Violate(CheckKind::SelWhileBusOwned,
                            "SEL raised while another device holds BSY or SEL");
        if (raised & icr::kAssertSel)
            wiring_.Emit(BusEvent{.time = t, .kind = BusEventKind::Selection, .value = outputData_});
        if (raised & icr::kAssertRst) {
            resetStart_ = t;
            wiring_.Emit(BusEvent{.time = t, .kind = BusEventKind::ResetAsserted});
        }
        if ((initiatorCommand_ & icr::kAssertRst) && !(value & icr::kAssertRst)) {
            wiring_.checks.RecordResetPulse(t - resetStart_);
            if (t - resetStart_ < kResetHoldNs)
                wiring_.Violate(CheckKind::ResetTooShort,
                                fmt::format("RST released after {} ns", t - resetStart_));
            wiring_.Emit(BusEvent{.time = t, .kind = BusEventKind::ResetReleased,
                                  .length = t - resetStart_});
        }
        initiatorCommand_ = value;
        break;
    }
    case reg::kMode:
        if (value & mode::kTargetMode)
            wiring_.Violate(CheckKind::TargetModeWrite,
                            fmt::format("mode register written with 0x{:02x}", value));
        if ((value & ~mode_ & mode::kArbitrate) && wiring_.bus.Asserted(line::kRst))
            wiring_.Violate(CheckKind::ArbitrationDuringReset,
                            "arbitration begun while RST is on the bus");
        if (!(value & mode::kArbitrate)) {
            arbitrating_ = false;
            lostArbitration_ = false;
        }
        if (!(value & mode::kDma) && dma_ != Dma::Off) StopDma(false);
        mode_ = value;
        break;
    case reg::kTargetCommand:
        targetCommand_ = value;
        break;
    case reg::kBusStatus:
        selectEnable_ = value;
        break;
    case reg::kBusAndStatus:
        // This family starts DMA in either direction here, in the direction
        // the target shows on I/O.
        if (mode_ & mode::kDma) {
            dma_ = wiring_.bus.Asserted(line::kIo) ? Dma::In : Dma::Out;
            holding_ = false;
            dmaAck_ = false;
        }
        break;
    default:
        wiring_.Violate(CheckKind::ControllerRegister67Write,
                        fmt::format("controller register {} written with 0x{:02x}", r, value));
        break;
    }
    Update(t);
}

uint8_t Controller::TakeByte() {
    holding_ = false;
    dmaAck_ = true;
    Update(wiring_.EventTime());
    return inputData_;
}

bool Controller::GiveByte(uint8_t value) {
    if (!WantsByte() || !TargetRequesting()) return false;
    outputData_ = value;
    holding_ = true;
    Update(wiring_.EventTime());
    return true;
}

void Controller::React(uint64_t t) { Update(t); }

void Controller::Update(uint64_t t) {
    const ScsiBus& bus = wiring_.bus;
    const uint16_t lines = bus.Lines();

    if (lines & line::kRst) {
        if (!resetSeen_) {
            resetSeen_ = true;
            Reset();
        }
    } else {
        resetSeen_ = false;
    }

    // Every device keeps off the bus during a reset: RST makes it busy.
    const bool free = !(lines & (line::kBsy | line::kSel | line::kRst));
    if (free && !busWasFree_) busFreeSince_ = t;
    if (!free && busWasFree_) busBusyAt_ = t;
    busWasFree_ = free;

    if ((mode_ & mode::kArbitrate) && !arbitrating_) {
        // A device that arbitrates at this very instant does not stop us:
        // both saw the bus free for the bus-free delay.
        const bool freeNow = free || busBusyAt_ == t;
        if (freeNow && t >= busFreeSince_ + kBusFreeDelayNs) {
            arbitrating_ = true;
            wiring_.Emit(BusEvent{.time = t, .kind = BusEventKind::Arbitration,
                                  .value = outputData_});
        } else if (free) {
            wake = busFreeSince_ + kBusFreeDelayNs;
        }
    }
    if (arbitrating_ && !lostArbitration_ &&
        (bus.LinesExcept(Slot::Controller) & line::kSel)) {
        lostArbitration_ = true;
        wiring_.Emit(BusEvent{.time = t, .kind = BusEventKind::ArbitrationLost});
    }

    // Monitor Busy: a loss of BSY is a busy error, with its interrupt; the
    // chip drops DMA mode and takes every signal it asserts off the bus (the
    // low six bits of the initiator command register). Without it the chip
    // does not notice.
    const bool bsy = lines & line::kBsy;
    if (bsyWasAsserted_ && !bsy && (mode_ & mode::kMonitorBusy)) {
        busyError_ = true;
        interrupt_ = true;
        mode_ &= static_cast<uint8_t>(~mode::kDma);
        initiatorCommand_ &= icr::kKeptOnBusLoss;
        if (dma_ != Dma::Off) StopDma(false);
    }
    bsyWasAsserted_ = bsy;

    if (dma_ != Dma::Off) {
        const bool req = lines & line::kReq;
        if (req && !dmaAck_ && !PhaseMatches()) {
            StopDma(true);
        } else if (dma_ == Dma::In) {
            if (req && !dmaAck_ && !holding_) {
                inputData_ = bus.Data();
                holding_ = true;
            } else if (!req && dmaAck_) {
                dmaAck_ = false;
            }
        } else {
            if (req && holding_ && !dmaAck_) {
                dmaAck_ = true;
            } else if (!req && dmaAck_) {
                dmaAck_ = false;
                holding_ = false;
            }
        }
    }
    wiring_.dmaHandshake = dmaAck_;
    Drive(t);
    if (wake != kNever) wiring_.Rescheduled(wake);
}

void Controller::Drive(uint64_t t) {
    ScsiBus& bus = wiring_.bus;
    uint16_t lines = kCommandLines[initiatorCommand_];
    if (arbitrating_) lines |= line::kBsy;
    if (dmaAck_) lines |= line::kAck;

    // The data lines: during arbitration, by the chip itself; otherwise only
    // when told to, with I/O released and the bus phase matching the target
    // command register. Selection is no exception: the bus then shows phase
    // 0, so an initiator that left another phase there puts no ids on the
    // lines. So the chip never drives them against a target's I/O: outside
    // arbitration it needs I/O released, and arbitration starts only on a
    // free bus and holds BSY, so no target can answer while it lasts.
    const bool drive = arbitrating_ || ((initiatorCommand_ & icr::kAssertData) &&
                                        !(targetCommand_ & 1) && PhaseMatches());
    (void)t;
    bus.Set(Slot::Controller, lines, drive, outputData_);
}

}  // namespace orvane::sim
