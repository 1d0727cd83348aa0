// A target's side of the SCSI bus: it runs a program of steps (answer
// selection, take the CDB, give or take bytes in a phase, free the bus) with
// the REQ/ACK handshake and the target's own timing, in virtual time.
//
// The scripted target runs its script as the program. A device (disk,
// CD-ROM, scanner) starts every connection with "answer, take the CDB" and
// adds the rest once it knows the command: that is what the hooks are for.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/scsi/script.h"
#include "sim/scsi/target.h"
#include "sim/machine/wiring.h"

namespace orvane::sim {

class TargetEngine : public Target, public Agent {
public:
    // Connections kept for Exchanges(); older ones are dropped, and so are
    // older ones while the finished ones' data bytes pass the budget (the
    // connection under way is always kept whole).
    static constexpr size_t kKeptExchanges = 256;
    static constexpr size_t kKeptDataBytes = 1 << 20;

    TargetEngine(Wiring& wiring, uint8_t id, const DeviceTiming& timing);

    uint8_t Id() const override { return id_; }
    const std::vector<Exchange>& Exchanges() const override { return exchanges_; }
    std::span<uint8_t> Medium() override { return {}; }

    void React(uint64_t t) override;

    // Runs of handshakes that a block transfer moves at once (sim/block_run.h).
    // In a data phase, the byte the target presents with REQ (data in) or
    // waits for (data out) has been acknowledged at ackAt, and the initiator
    // acknowledges each next byte at nextAck, nextAck + period, ...
    //
    // At rest: not connected, nothing to react to on a busy bus.
    bool AtRest() const { return stage_ == Stage::Idle && !resetSeen_; }
    // How many of those handshakes, at most limit, run as plain ones: the
    // step goes on past each, and the next REQ is up by the next
    // acknowledgement, with no jitter drawn. Zero when the target is not
    // waiting on an acknowledged byte of a data phase.
    uint32_t PlainHandshakes(bool sending, uint64_t ackAt, uint64_t nextAck, uint64_t period,
                             uint32_t limit) const;
    // Data in: moves n plain handshakes at once and returns the step's bytes
    // from the one acknowledged at ackAt, n + 1 of them: the n moved and the
    // one it now presents, as the per-byte path leaves it.
    std::span<const uint8_t> SendRun(uint64_t ackAt, uint64_t nextAck, uint64_t period, uint32_t n);
    // Data out: takes the byte on the data lines and then these, one plain
    // handshake each; the target waits on the next byte as the per-byte
    // path leaves it.
    void ReceiveRun(uint8_t onTheLines, std::span<const uint8_t> given, uint64_t ackAt,
                    uint64_t nextAck, uint64_t period);

protected:
    // The program of a new connection, asked for when the target is selected.
    virtual std::vector<Step> NextConnection() = 0;
    // The CDB has arrived; steps returned are added to the program.
    virtual std::vector<Step> OnCommand(const std::vector<uint8_t>& cdb) {
        (void)cdb;
        return {};
    }
    // A Receive step has taken its bytes.
    virtual std::vector<Step> OnReceived(scsi::BusPhase phase, const std::vector<uint8_t>& bytes) {
        (void)phase;
        (void)bytes;
        return {};
    }
    // RST seen: whatever was going on is gone.
    virtual void OnBusReset() {}
    // CDB length from the opcode, when a Command step does not give one.
    virtual uint32_t CommandLength(uint8_t opcode) const;
    // The virtual time of the reaction running now.
    uint64_t Now() const { return wiring_.EventTime(); }

private:
    void KeepRoomForAnExchange();
    enum class Stage : uint8_t {
        Idle,          // not connected: watching for selection
        Ignoring,      // selected but told never to answer; until SEL drops
        SelectDelay,   // selected; BSY follows after the selection delay
        SelectDrop,    // BSY raised; waiting for SEL to drop
        Run,           // starting the current step
        ByteDelay,     // waiting before the byte (its data, then REQ)
        DataSetup,     // data on the lines; REQ follows once it is valid
        AwaitAck,      // REQ raised
        ReqDropDelay,  // ACK seen; REQ drops after the reaction time
        AwaitAckDrop,  // REQ dropped; waiting for ACK to drop
        Waiting,       // a Wait step
        Stuck,         // HoldBusy, HoldReq, Ignore: nothing more ever happens
    };
    bool Advance(uint64_t t);
    bool RunStep(uint64_t t);
    void Release(uint64_t t);
    void FinishStep();
    bool Selected() const;
    void SetPhase(uint64_t t, scsi::BusPhase phase);
    void Record(scsi::BusPhase phase, uint8_t value);
    uint64_t DelayBeforeByte() const { return DelayBeforeByte(byteIndex_); }
    uint64_t DelayBeforeByte(uint32_t index) const;
    // Whether the target waits on an acknowledged byte of a data phase in
    // the given direction, with no jitter: a run of handshakes can start.
    // The byte's handshake fails as the step says, REQ and ACK both up.
    void FailHandshake(uint64_t t, HandshakeFailure how);
    bool InPlainDataPhase(bool sending) const;
    // When a target that reacts to the ACK of a byte at ackAt raises REQ
    // for byte index, with no jitter.
    uint64_t NextReqAfter(uint64_t ackAt, uint32_t index) const;
    // The end of a run: the last byte acknowledged at lastAck, the target
    // presenting (or waiting on) the next one with REQ.
    void AwaitAckAfterRun(uint64_t lastAck);
    // Record() of each byte of a run.
    void RecordRun(std::span<const uint8_t> values);
    // A reaction time, stretched by the jitter when there is one.
    uint64_t Reaction(uint64_t nanoseconds);
    // Schedules the next byte of the step from t: its data and its REQ.
    void ScheduleByte(uint64_t t, uint64_t delay);
    void Append(std::vector<Step> steps);

    Wiring& wiring_;
    uint8_t id_;
    DeviceTiming timing_;
    std::vector<Step> program_;
    size_t pc_ = 0;
    Stage stage_ = Stage::Idle;
    bool programLoaded_ = false;
    bool receiving_ = false;
    uint64_t readyAt_ = 0;
    uint64_t reqAt_ = 0;
    uint64_t jitterState_;
    bool ackEarly_ = false;  // ACK dropped before REQ did, this byte
    bool ackDropped_ = false;  // the last byte's ACK dropped, at ackDroppedAt_
    uint64_t ackDroppedAt_ = 0;
    bool holdingReq_ = false;
    bool ackOnHeldReq_ = false;
    uint32_t byteIndex_ = 0;
    uint32_t byteCount_ = 0;
    std::vector<uint8_t> taken_;
    uint16_t phaseLines_ = 0;
    bool phaseShown_ = false;
    bool afterCommand_ = false;
    bool commandTaken_ = false;  // a command byte crossed in this connection
    bool inCommandPhase_ = false;  // the last byte that crossed was a command byte
    bool resetSeen_ = false;
    std::vector<Exchange> exchanges_;
};

}  // namespace orvane::sim
