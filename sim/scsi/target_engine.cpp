#include "sim/scsi/target_engine.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "scsi/opcodes.h"

namespace orvane::sim {

namespace {
// Steps run in one reaction at most; a program that loops in zero time
// (which no step can) would stop here rather than hang the host.
constexpr int kMaxAdvancesPerReaction = 1 << 20;

bool IsDataPhase(scsi::BusPhase phase) { return phase == scsi::BusPhase::DataOut || phase == scsi::BusPhase::DataIn; }
}  // namespace

TargetEngine::TargetEngine(Wiring& wiring, uint8_t id, const DeviceTiming& timing)
    : wiring_(wiring), id_(id), timing_(timing), jitterState_(timing.jitterSeed * 8 + id) {}

uint64_t TargetEngine::Reaction(uint64_t nanoseconds) {
    if (timing_.jitterNs == 0) return nanoseconds;
    // splitmix64: a fixed sequence per seed and id, so a jittered run repeats.
    uint64_t z = (jitterState_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return nanoseconds + z % (timing_.jitterNs + 1);
}

void TargetEngine::ScheduleByte(uint64_t t, uint64_t delay) {
    // A byte given is on the data lines for the data-valid time before REQ;
    // a target that may raise REQ at once puts its data out first.
    const uint64_t setup = receiving_ ? 0 : Reaction(timing_.dataValidNs);
    reqAt_ = t + std::max(delay, setup);
    // The next REQ, in this phase or the next, comes no sooner than the
    // reaction time after the initiator dropped ACK for the last one.
    if (ackDropped_) reqAt_ = std::max(reqAt_, ackDroppedAt_ + Reaction(timing_.reqAgainNs));
    ackDropped_ = false;
    readyAt_ = reqAt_ - setup;
    stage_ = Stage::ByteDelay;
}

uint32_t TargetEngine::CommandLength(uint8_t opcode) const {
    if (const std::optional<uint8_t> length = scsi::CdbLength(opcode)) return *length;
    // Groups SCSI-2 leaves reserved or to the vendor: group 4 as 16 bytes,
    // as later standards give it, group 6 as 6, the others as 10.
    switch (opcode >> 5) {
    case 4: return 16;
    case 6: return 6;
    default: return 10;
    }
}

bool TargetEngine::Selected() const {
    const uint16_t lines = wiring_.bus.Lines();
    return (lines & line::kSel) && !(lines & line::kBsy) && (wiring_.bus.Data() & (1u << id_));
}

void TargetEngine::SetPhase(uint64_t t, scsi::BusPhase phase) {
    const uint16_t lines = PhaseLines(phase);
    if (!phaseShown_ || lines != phaseLines_)
        wiring_.Emit(BusEvent{.time = t, .kind = BusEventKind::Phase, .id = id_, .phase = phase});
    phaseLines_ = lines;
    phaseShown_ = true;
    wiring_.bus.Drive(TargetSlot(id_), line::kBsy | phaseLines_);
}

void TargetEngine::Release(uint64_t t) {
    wiring_.bus.Drive(TargetSlot(id_), 0);
    wiring_.bus.DriveData(TargetSlot(id_), false, 0);
    if (!exchanges_.empty()) exchanges_.back().ended = true;
    wiring_.Emit(BusEvent{.time = t, .kind = BusEventKind::BusFree, .id = id_});
    stage_ = Stage::Idle;
    programLoaded_ = false;
    phaseShown_ = false;
    phaseLines_ = 0;
    afterCommand_ = false;
    holdingReq_ = false;
    ackDropped_ = false;
}

void TargetEngine::Append(std::vector<Step> steps) {
    for (auto& s : steps) program_.push_back(std::move(s));
}

uint64_t TargetEngine::DelayBeforeByte(uint32_t index) const {
    uint64_t delay = timing_.byteDelayNs;
    if (afterCommand_ && index == 0) delay += timing_.commandLatencyNs;
    if (IsDataPhase(PhaseOf(phaseLines_))) {
        if (program_[pc_].blockLatency && index % 512 == 0) delay += timing_.blockLatencyNs;
        if (index == timing_.pauseAtByte) delay += timing_.pauseNs;
    }
    return delay;
}

void TargetEngine::Record(scsi::BusPhase phase, uint8_t value) {
    const bool commandByte = phase == scsi::BusPhase::Command;
    // The first command byte after any other phase: the target starts its
    // command over, and the data of the rounds before is not this command's.
    const bool commandStartedOver = commandByte && !inCommandPhase_;
    inCommandPhase_ = commandByte;
    if (commandByte) commandTaken_ = true;
    if (wiring_.dataPhases.recording) {
        hosted::DataPhaseRecord& record = wiring_.dataPhases;
        if (commandStartedOver) record.StartCommandOver();
        // Data before any command byte of the connection belongs to no
        // command: the initiator can only serve it as excess.
        if (IsDataPhase(phase) && !commandTaken_) record.targetOffProtocol = true;
        // A byte counts as sent only by a target that drives the data lines
        // in data in, and as taken only by one that reads them in data out.
        if (phase == scsi::BusPhase::DataIn) {
            if (receiving_)
                record.targetOffProtocol = true;
            else
                record.toInitiator.push_back(value);
        } else if (phase == scsi::BusPhase::DataOut) {
            if (receiving_)
                record.fromInitiator.push_back(value);
            else
                record.targetOffProtocol = true;
        }
    }
    if (exchanges_.empty()) return;
    Exchange& e = exchanges_.back();
    switch (phase) {
    case scsi::BusPhase::DataOut: e.dataOut.push_back(value); break;
    case scsi::BusPhase::DataIn: e.dataIn.push_back(value); break;
    case scsi::BusPhase::Command: e.command.push_back(value); break;
    case scsi::BusPhase::Status: e.status = value; break;
    case scsi::BusPhase::MessageOut: e.messageOut.push_back(value); break;
    case scsi::BusPhase::MessageIn: e.messageIn.push_back(value); break;
    }
}

void TargetEngine::FinishStep() {
    const Step& step = program_[pc_];
    std::vector<Step> more;
    if (step.kind == StepKind::Command) {
        afterCommand_ = true;
        more = OnCommand(taken_);
    } else if (step.kind == StepKind::Receive) {
        more = OnReceived(step.phase, taken_);
    }
    ++pc_;
    Append(std::move(more));
    stage_ = Stage::Run;
}

// A long run keeps only its latest connections, so memory stays bounded
// however many there were and however much data each moved.
void TargetEngine::KeepRoomForAnExchange() {
    size_t dataBytes = 0;
    for (const Exchange& e : exchanges_) dataBytes += e.dataIn.size() + e.dataOut.size();
    size_t dropped = 0;
    while (dropped < exchanges_.size() &&
           (exchanges_.size() - dropped >= kKeptExchanges || dataBytes > kKeptDataBytes)) {
        dataBytes -= exchanges_[dropped].dataIn.size() + exchanges_[dropped].dataOut.size();
        ++dropped;
    }
    exchanges_.erase(exchanges_.begin(), exchanges_.begin() + static_cast<ptrdiff_t>(dropped));
}

void TargetEngine::React(uint64_t t) {
    if (wiring_.bus.Asserted(line::kRst)) {
        if (!resetSeen_) {
            resetSeen_ = true;
            if (wiring_.dataPhases.recording) wiring_.dataPhases.byteCutShort = true;
            // Off the bus at once; the command in progress is gone.
            wiring_.bus.Drive(TargetSlot(id_), 0);
            wiring_.bus.DriveData(TargetSlot(id_), false, 0);
            if (!exchanges_.empty()) exchanges_.back().ended = true;
            stage_ = Stage::Idle;
            programLoaded_ = false;
            phaseShown_ = false;
            afterCommand_ = false;
            holdingReq_ = false;
            ackDropped_ = false;
            program_.clear();
            wake = kNever;
            OnBusReset();
        }
        return;
    }
    resetSeen_ = false;
    int advances = 0;
    while (advances < kMaxAdvancesPerReaction && Advance(t)) ++advances;
    if (advances == kMaxAdvancesPerReaction)
        wiring_.Violate(CheckKind::DevicesNeverSettle,
                        fmt::format("target {} took {} steps at {} ns without waiting", id_,
                                    advances, t));
}

bool TargetEngine::Advance(uint64_t t) {
    ScsiBus& bus = wiring_.bus;
    const uint16_t lines = bus.Lines();
    switch (stage_) {
    case Stage::Idle:
        if (!Selected()) return false;
        if (!programLoaded_) {
            program_ = NextConnection();
            programLoaded_ = true;
            if (program_.empty() ||
                (program_[0].kind != StepKind::Answer && program_[0].kind != StepKind::Ignore))
                program_.insert(program_.begin(), Step{.kind = StepKind::Answer});
        }
        if (program_[0].kind == StepKind::Ignore) {
            stage_ = Stage::Ignoring;
            return true;
        }
        readyAt_ = t + timing_.selectionDelayNs;
        stage_ = Stage::SelectDelay;
        return true;
    case Stage::Ignoring:
        if (lines & line::kSel) return false;
        programLoaded_ = false;  // the next selection is the next connection
        stage_ = Stage::Idle;
        return true;
    case Stage::SelectDelay:
        if ((lines & line::kSel) && (lines & line::kBsy) && (bus.Data() & (1u << id_))) {
            // Still addressed, but BSY is back: another device answered this
            // selection. On a real bus both would hold BSY and take the
            // command; here the later one stays off the bus.
            wiring_.Violate(CheckKind::SelectionAnsweredTwice,
                            fmt::format("id {} addressed by data 0x{:02x} after another device "
                                        "answered",
                                        id_, bus.Data()));
            stage_ = Stage::Idle;
            return true;
        }
        if (t < readyAt_) {
            wake = readyAt_;
            return false;
        }
        if (!Selected()) {  // the initiator gave up before we answered
            stage_ = Stage::Idle;
            return true;
        }
        bus.Drive(TargetSlot(id_), line::kBsy);
        KeepRoomForAnExchange();
        exchanges_.push_back({});
        commandTaken_ = false;
        inCommandPhase_ = false;
        wiring_.Emit(BusEvent{.time = t, .kind = BusEventKind::Selected, .id = id_});
        stage_ = Stage::SelectDrop;
        return true;
    case Stage::SelectDrop:
        if (lines & line::kSel) return false;
        pc_ = 1;
        stage_ = Stage::Run;
        return true;
    case Stage::Run:
        return RunStep(t);
    case Stage::ByteDelay: {
        if (t < readyAt_) {
            wake = readyAt_;
            return false;
        }
        afterCommand_ = afterCommand_ && program_[pc_].kind == StepKind::Command;
        if (!receiving_) {
            bus.Set(TargetSlot(id_), line::kBsy | phaseLines_, true, program_[pc_].bytes[byteIndex_]);
            wiring_.dataValidSince = t;
        }
        stage_ = Stage::DataSetup;
        return true;
    }
    case Stage::DataSetup:
        if (t < reqAt_) {
            wake = reqAt_;
            return false;
        }
        bus.Set(TargetSlot(id_), line::kBsy | phaseLines_ | line::kReq, !receiving_,
                receiving_ ? 0 : program_[pc_].bytes[byteIndex_]);
        ackEarly_ = false;
        stage_ = Stage::AwaitAck;
        return true;
    case Stage::AwaitAck: {
        if (!(lines & line::kAck)) return false;
        if (program_[pc_].failAtByte == byteIndex_ &&
            program_[pc_].failure != HandshakeFailure::DropReqHoldBsy) {
            FailHandshake(t, program_[pc_].failure);
            return true;
        }
        const scsi::BusPhase phase = PhaseOf(phaseLines_);
        uint8_t value;
        if (receiving_) {
            value = bus.Data();
            taken_.push_back(value);
            if (program_[pc_].kind == StepKind::Command && program_[pc_].count == 0 &&
                byteIndex_ == 0)
                byteCount_ = CommandLength(value);
        } else {
            value = program_[pc_].bytes[byteIndex_];
        }
        Record(phase, value);
        wiring_.Emit(BusEvent{.time = t, .kind = BusEventKind::Byte, .id = id_, .phase = phase,
                              .value = value, .dma = wiring_.dmaHandshake});
        readyAt_ = t + Reaction(timing_.reqDropNs);
        stage_ = Stage::ReqDropDelay;
        return true;
    }
    case Stage::ReqDropDelay:
        // The initiator keeps ACK until the target has dropped REQ.
        if (!(lines & line::kAck) && !ackEarly_) {
            ackEarly_ = true;
            wiring_.Violate(CheckKind::AckReleasedBeforeReqDrop,
                            fmt::format("target {} still asserts REQ", id_));
        }
        if (t < readyAt_) {
            wake = readyAt_;
            return false;
        }
        bus.Set(TargetSlot(id_), line::kBsy | phaseLines_, false, 0);
        stage_ = Stage::AwaitAckDrop;
        return true;
    case Stage::AwaitAckDrop:
        if (lines & line::kAck) return false;
        ackDropped_ = true;
        ackDroppedAt_ = t;
        // The byte went across (REQ dropped in answer to ACK, as it should);
        // then the target hangs with BSY held.
        if (program_[pc_].failAtByte == byteIndex_ &&
            program_[pc_].failure == HandshakeFailure::DropReqHoldBsy) {
            FailHandshake(t, HandshakeFailure::DropReqHoldBsy);
            return true;
        }
        if (++byteIndex_ < byteCount_) {
            ScheduleByte(t, DelayBeforeByte());
        } else {
            FinishStep();
        }
        return true;
    case Stage::Waiting:
        if (t < readyAt_) {
            wake = readyAt_;
            return false;
        }
        ++pc_;
        stage_ = Stage::Run;
        return true;
    case Stage::Stuck:
        // A target that holds REQ whatever ACK does: an initiator that
        // releases ACK under it breaks the handshake all the same.
        if (holdingReq_) {
            if (lines & line::kAck) {
                // A byte acknowledged under a REQ that never drops is no
                // byte the target sends or takes: it never ends the
                // handshake, so what crossed is nobody's to hold the
                // initiator to.
                if (wiring_.dataPhases.recording) wiring_.dataPhases.targetOffProtocol = true;
                ackOnHeldReq_ = true;
            } else if (ackOnHeldReq_) {
                ackOnHeldReq_ = false;
                wiring_.Violate(CheckKind::AckReleasedBeforeReqDrop,
                                fmt::format("target {} holds REQ", id_));
            }
        }
        return false;
    }
    return false;
}

// Runs of handshakes: each part below leaves the target as the stages of
// Advance leave it, byte by byte, when every acknowledgement comes at its
// time and the next REQ is up before the next one.

void TargetEngine::FailHandshake(uint64_t t, HandshakeFailure how) {
    switch (how) {
    case HandshakeFailure::DropAll:
        if (wiring_.dataPhases.recording) wiring_.dataPhases.byteCutShort = true;
        Release(t);
        return;
    case HandshakeFailure::ChangePhase: {
        // Into the next phase of the decode's order, REQ still up: a byte
        // of no phase the initiator asked for, held there.
        const scsi::BusPhase other = PhaseOf(phaseLines_) == scsi::BusPhase::Status ? scsi::BusPhase::MessageIn
                                                                                     : scsi::BusPhase::Status;
        SetPhase(t, other);
        wiring_.bus.Set(TargetSlot(id_), line::kBsy | phaseLines_ | line::kReq, false, 0);
        holdingReq_ = true;
        ackOnHeldReq_ = true;
        stage_ = Stage::Stuck;
        return;
    }
    case HandshakeFailure::DropReqHoldBsy:
        wiring_.bus.Set(TargetSlot(id_), line::kBsy | phaseLines_, false, 0);
        holdingReq_ = false;
        stage_ = Stage::Stuck;
        return;
    }
}

bool TargetEngine::InPlainDataPhase(bool sending) const {
    if (stage_ != Stage::AwaitAck || timing_.jitterNs != 0 || wake != kNever) return false;
    // A step that fails inside a handshake goes byte by byte.
    if (program_[pc_].failAtByte) return false;
    const scsi::BusPhase phase = PhaseOf(phaseLines_);
    const StepKind kind = program_[pc_].kind;
    if (sending)
        return kind == StepKind::Send && !receiving_ &&
               phase == scsi::BusPhase::DataIn;
    return kind == StepKind::Receive && receiving_ && phase == scsi::BusPhase::DataOut;
}

uint64_t TargetEngine::NextReqAfter(uint64_t ackAt, uint32_t index) const {
    // REQ drops the reaction time after ACK, the initiator drops ACK at
    // once, and ScheduleByte times the next REQ from there.
    const uint64_t ackDropped = ackAt + timing_.reqDropNs;
    const uint64_t setup = receiving_ ? 0 : timing_.dataValidNs;
    return ackDropped + std::max({DelayBeforeByte(index), setup, timing_.reqAgainNs});
}

uint32_t TargetEngine::PlainHandshakes(bool sending, uint64_t ackAt, uint64_t nextAck,
                                       uint64_t period, uint32_t limit) const {
    if (!InPlainDataPhase(sending)) return 0;
    uint32_t n = 0;
    uint64_t ack = ackAt;
    uint64_t next = nextAck;
    while (n < limit && byteIndex_ + n + 1 < byteCount_ &&
           NextReqAfter(ack, byteIndex_ + n + 1) <= next) {
        ++n;
        ack = next;
        next += period;
    }
    return n;
}

void TargetEngine::RecordRun(std::span<const uint8_t> values) {
    // Record, byte by byte: a target that sends in data in, or takes in
    // data out, the only ones a run moves.
    inCommandPhase_ = false;
    if (wiring_.dataPhases.recording) {
        std::vector<uint8_t>& record =
            receiving_ ? wiring_.dataPhases.fromInitiator : wiring_.dataPhases.toInitiator;
        record.insert(record.end(), values.begin(), values.end());
    }
    if (exchanges_.empty()) return;
    std::vector<uint8_t>& kept = receiving_ ? exchanges_.back().dataOut : exchanges_.back().dataIn;
    kept.insert(kept.end(), values.begin(), values.end());
}

void TargetEngine::AwaitAckAfterRun(uint64_t lastAck) {
    // ReqDropDelay and AwaitAckDrop for the last byte acknowledged, then
    // ByteDelay and DataSetup for the next.
    ackDropped_ = true;
    ackDroppedAt_ = lastAck + timing_.reqDropNs;
    ScheduleByte(ackDroppedAt_, DelayBeforeByte());
    if (!receiving_) wiring_.dataValidSince = readyAt_;
    wiring_.bus.Set(TargetSlot(id_), line::kBsy | phaseLines_ | line::kReq, !receiving_,
                    receiving_ ? 0 : program_[pc_].bytes[byteIndex_]);
    ackEarly_ = false;
    stage_ = Stage::AwaitAck;
}

std::span<const uint8_t> TargetEngine::SendRun(uint64_t ackAt, uint64_t nextAck, uint64_t period,
                                               uint32_t n) {
    const std::span<const uint8_t> bytes =
        std::span<const uint8_t>(program_[pc_].bytes).subspan(byteIndex_, n + 1);
    RecordRun(bytes.first(n));
    byteIndex_ += n;
    AwaitAckAfterRun(n == 1 ? ackAt : nextAck + (n - 2) * period);
    return bytes;
}

void TargetEngine::ReceiveRun(uint8_t onTheLines, std::span<const uint8_t> given, uint64_t ackAt,
                              uint64_t nextAck, uint64_t period) {
    taken_.push_back(onTheLines);
    taken_.insert(taken_.end(), given.begin(), given.end());
    RecordRun(std::span(&onTheLines, 1));
    RecordRun(given);
    const auto n = static_cast<uint32_t>(given.size() + 1);
    byteIndex_ += n;
    AwaitAckAfterRun(n == 1 ? ackAt : nextAck + (n - 2) * period);
}

bool TargetEngine::RunStep(uint64_t t) {
    if (pc_ >= program_.size()) {
        Release(t);  // a program that simply ends frees the bus
        return true;
    }
    const Step& step = program_[pc_];
    const auto startBytes = [&](scsi::BusPhase phase, uint32_t count, bool receiving) {
        SetPhase(t, phase);
        receiving_ = receiving;
        taken_.clear();
        byteIndex_ = 0;
        byteCount_ = count;
        if (count == 0) {
            FinishStep();
            return;
        }
        ScheduleByte(t, DelayBeforeByte());
    };
    switch (step.kind) {
    case StepKind::Answer:
        ++pc_;
        return true;
    case StepKind::Ignore:
        Release(t);
        stage_ = Stage::Stuck;
        return true;
    case StepKind::Command:
        startBytes(scsi::BusPhase::Command, step.count ? step.count : 1, true);
        return true;
    case StepKind::Receive:
        startBytes(step.phase, step.count, true);
        return true;
    case StepKind::Send:
        startBytes(step.phase, static_cast<uint32_t>(step.bytes.size()),
                   false);
        return true;
    case StepKind::ShowPhase:
        SetPhase(t, step.phase);
        ++pc_;
        return true;
    case StepKind::HoldReq:
        SetPhase(t, step.phase);
        wiring_.bus.Drive(TargetSlot(id_), line::kBsy | phaseLines_ | line::kReq);
        holdingReq_ = true;
        ackOnHeldReq_ = false;
        stage_ = Stage::Stuck;
        return true;
    case StepKind::Wait:
        readyAt_ = t + step.nanoseconds;
        stage_ = Stage::Waiting;
        return true;
    case StepKind::HoldBusy:
        stage_ = Stage::Stuck;
        return true;
    case StepKind::BusFree:
    case StepKind::DropOff:
        Release(t);
        return true;
    }
    return false;
}

}  // namespace orvane::sim
