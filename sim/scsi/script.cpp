#include "sim/scsi/script.h"

#include <stdexcept>

namespace orvane::sim {

Script& Script::Add(Step step) {
    steps_.push_back(std::move(step));
    return *this;
}

Script& Script::Answer() { return Add({.kind = StepKind::Answer}); }
Script& Script::Ignore() { return Add({.kind = StepKind::Ignore}); }
Script& Script::Command(uint32_t count) {
    return Add({.kind = StepKind::Command, .phase = scsi::BusPhase::Command, .count = count});
}
Script& Script::DataIn(std::vector<uint8_t> bytes) { return Send(scsi::BusPhase::DataIn, std::move(bytes)); }
Script& Script::DataInPattern(uint32_t count) {
    std::vector<uint8_t> bytes(count);
    for (uint32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i);
    return DataIn(std::move(bytes));
}
Script& Script::DataOut(uint32_t count) { return Receive(scsi::BusPhase::DataOut, count); }
Script& Script::Status(uint8_t status) { return Send(scsi::BusPhase::Status, {status}); }
Script& Script::Message(std::initializer_list<uint8_t> bytes) {
    return Send(scsi::BusPhase::MessageIn, std::vector<uint8_t>(bytes));
}
Script& Script::MessageOut(uint32_t count) { return Receive(scsi::BusPhase::MessageOut, count); }
Script& Script::Send(scsi::BusPhase phase, std::vector<uint8_t> bytes) {
    return Add({.kind = StepKind::Send, .phase = phase, .bytes = std::move(bytes)});
}
Script& Script::Receive(scsi::BusPhase phase, uint32_t count) {
    return Add({.kind = StepKind::Receive, .phase = phase, .count = count});
}
Script& Script::ShowPhase(scsi::BusPhase phase) { return Add({.kind = StepKind::ShowPhase, .phase = phase}); }
Script& Script::HoldReq(scsi::BusPhase phase) { return Add({.kind = StepKind::HoldReq, .phase = phase}); }
Script& Script::Wait(uint64_t nanoseconds) {
    return Add({.kind = StepKind::Wait, .nanoseconds = nanoseconds});
}
Script& Script::HoldBusy() { return Add({.kind = StepKind::HoldBusy}); }
Script& Script::BusFree() { return Add({.kind = StepKind::BusFree}); }
Script& Script::DropOff() { return Add({.kind = StepKind::DropOff}); }
Script& Script::FailAt(uint32_t byte, HandshakeFailure how) {
    if (steps_.empty() || (steps_.back().kind != StepKind::Send && steps_.back().kind != StepKind::Receive))
        throw std::logic_error("only a Send or a Receive can fail inside a handshake");
    steps_.back().failAtByte = byte;
    steps_.back().failure = how;
    return *this;
}

Script Script::Good(uint8_t status) {
    Script s;
    s.Answer().Command().Status(status).Message({0x00}).BusFree();
    return s;
}

}  // namespace orvane::sim
