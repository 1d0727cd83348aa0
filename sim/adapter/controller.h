// The adapter's 5380-family SCSI controller in initiator mode: eight
// registers, arbitration, the phase-match rule for driving the data lines,
// the manual handshake through the initiator command register, and the DMA
// handshake that moves block bytes to and from the adapter's link.
#pragma once

#include <cstdint>

#include "sim/machine/wiring.h"

namespace orvane::sim {

// Register numbers and the bits this model gives meaning to.
namespace reg {
constexpr int kData = 0;              // read: current bus data; write: output data
constexpr int kInitiatorCommand = 1;
constexpr int kMode = 2;
constexpr int kTargetCommand = 3;
constexpr int kBusStatus = 4;         // read: bus lines; write: select enable
constexpr int kBusAndStatus = 5;      // read: bus and status; write: start DMA
constexpr int kInputData = 6;         // read: latched byte; write: not this family's way
constexpr int kResetInterrupt = 7;    // read: clears the interrupt request; write: as 6
}  // namespace reg

namespace icr {
constexpr uint8_t kAssertData = 0x01;
constexpr uint8_t kAssertAtn = 0x02;
constexpr uint8_t kAssertSel = 0x04;
constexpr uint8_t kAssertBsy = 0x08;
constexpr uint8_t kAssertAck = 0x10;
constexpr uint8_t kLostArbitration = 0x20;     // read
constexpr uint8_t kArbitrationInProgress = 0x40;  // read
constexpr uint8_t kAssertRst = 0x80;
// What a loss of BSY under Monitor Busy leaves of the register: every bit
// that asserts a signal but RST goes.
constexpr uint8_t kKeptOnBusLoss = 0xC0;
}  // namespace icr

namespace mode {
constexpr uint8_t kArbitrate = 0x01;
constexpr uint8_t kDma = 0x02;
constexpr uint8_t kMonitorBusy = 0x04;  // a loss of BSY is a busy error
constexpr uint8_t kTargetMode = 0x40;   // the chip as a target: not the initiator's to set
}  // namespace mode

namespace bas {
constexpr uint8_t kAck = 0x01;
constexpr uint8_t kAtn = 0x02;
constexpr uint8_t kBusyError = 0x04;
constexpr uint8_t kPhaseMatch = 0x08;
constexpr uint8_t kInterrupt = 0x10;
constexpr uint8_t kDmaRequest = 0x40;
}  // namespace bas

class Controller final : public Agent {
public:
    // SCSI bus-free delay before arbitration may start.
    static constexpr uint64_t kBusFreeDelayNs = 800;

    explicit Controller(Wiring& wiring);

    uint8_t Read(int r);
    void Write(int r, uint8_t value);

    // The DMA port as the adapter's link sees it.
    bool DmaRunning() const { return dma_ != Dma::Off; }
    bool DmaIn() const { return dma_ == Dma::In; }
    // Data in: a byte latched from the target and not yet taken.
    bool OffersByte() const { return dma_ == Dma::In && holding_; }
    uint8_t TakeByte();  // acknowledges it on the bus
    // Data out: the controller has no byte to send.
    bool WantsByte() const { return dma_ == Dma::Out && !holding_; }
    bool TargetRequesting() const { return wiring_.bus.Asserted(line::kReq); }
    // Returns false when no byte was wanted, the controller holding one or
    // the target not asking for it (the byte is lost).
    bool GiveByte(uint8_t value);

    void React(uint64_t t) override;

    // Runs of DMA handshakes moved at once (sim/block_run.h): the
    // controller's own drive is ACK for the DMA byte and nothing else that a
    // run could change.
    //
    // Data in: the byte latched has gone to the link, ACK is up for it.
    bool AcknowledgingIn() const {
        return dma_ == Dma::In && dmaAck_ && !holding_ && PlainDrive() &&
               !wiring_.bus.DrivesData(Slot::Controller);
    }
    // Data out: the byte given is on the data lines, ACK is up for it.
    bool AcknowledgingOut() const {
        return dma_ == Dma::Out && dmaAck_ && holding_ && PlainDrive() &&
               wiring_.bus.DrivesData(Slot::Controller);
    }
    // A run ends as the per-byte path leaves it: the last byte latched, or
    // given and on the data lines, and acknowledged.
    void LatchedRun(uint8_t last) { inputData_ = last; }
    void GivenRun(uint8_t last) {
        outputData_ = last;
        Drive(wiring_.now);
    }

private:
    // Not arbitrating, nothing asserted by hand but the data lines, the
    // target's phase the one DMA runs in.
    bool PlainDrive() const {
        return !arbitrating_ && (initiatorCommand_ & ~icr::kAssertData) == 0 && PhaseMatches();
    }
    enum class Dma : uint8_t { Off, In, Out };
    void Reset();
    void StopDma(bool interrupt);
    bool PhaseMatches() const;
    void Update(uint64_t t);
    void Drive(uint64_t t);

    Wiring& wiring_;
    uint8_t outputData_ = 0;
    uint8_t initiatorCommand_ = 0;
    uint8_t mode_ = 0;
    uint8_t targetCommand_ = 0;
    uint8_t selectEnable_ = 0;
    uint8_t inputData_ = 0;
    bool interrupt_ = false;  // the power-on reset clears the latch
    bool busyError_ = false;
    bool arbitrating_ = false;
    bool lostArbitration_ = false;
    bool resetSeen_ = false;
    uint64_t busFreeSince_ = 0;
    uint64_t busBusyAt_ = kNever;
    bool busWasFree_ = true;
    bool bsyWasAsserted_ = false;
    uint64_t resetStart_ = 0;
    Dma dma_ = Dma::Off;
    bool holding_ = false;  // In: a byte latched for the link; Out: a byte to send
    bool dmaAck_ = false;
    // When the current data lines were last read, and when ACK was last
    // raised by hand: a byte read since the last handshake and acknowledged
    // must have been read once its data was valid. (An initiator may
    // acknowledge a byte it never reads.)
    uint64_t dataReadAt_ = 0;
    uint64_t handAckAt_ = 0;
};

// In the header: a register read is the most common thing the link asks of
// the controller, and it then costs no call.
inline bool Controller::PhaseMatches() const {
    return static_cast<uint8_t>(PhaseOf(wiring_.bus.Lines())) == (targetCommand_ & 7);
}

inline uint8_t Controller::Read(int r) {
    const ScsiBus& bus = wiring_.bus;
    switch (r) {
    case reg::kData:
        dataReadAt_ = wiring_.now;
        return bus.Data();
    case reg::kInitiatorCommand:
        return static_cast<uint8_t>((initiatorCommand_ & ~(icr::kLostArbitration |
                                                          icr::kArbitrationInProgress)) |
                                    (arbitrating_ ? icr::kArbitrationInProgress : 0) |
                                    (lostArbitration_ ? icr::kLostArbitration : 0));
    case reg::kMode:
        return mode_;
    case reg::kTargetCommand:
        return targetCommand_;
    case reg::kBusStatus:
        return static_cast<uint8_t>((bus.Lines() & line::kBusStatusLines) | (bus.Parity() ? 1 : 0));
    case reg::kBusAndStatus: {
        const uint16_t l = bus.Lines();
        const bool request = OffersByte() || (WantsByte() && TargetRequesting());
        return static_cast<uint8_t>((request ? bas::kDmaRequest : 0) |
                                    (interrupt_ ? bas::kInterrupt : 0) |
                                    (PhaseMatches() ? bas::kPhaseMatch : 0) |
                                    (busyError_ ? bas::kBusyError : 0) |
                                    ((l & line::kAtn) ? bas::kAtn : 0) |
                                    ((l & line::kAck) ? bas::kAck : 0));
    }
    case reg::kInputData:
        return inputData_;
    default:  // reg::kResetInterrupt
        interrupt_ = false;
        busyError_ = false;
        return 0;
    }
}

}  // namespace orvane::sim
