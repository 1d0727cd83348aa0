/*
 * Stands in for the hardware bus: port calls take their answers from per-port scripts, and each
 * call adds to the totals and, while recording, to the log. Reads go through Answer and
 * single-byte writes through Observe, the two hooks a derived fixture overrides, before the access
 * is logged. Scripts, log and totals are separate, so clearing the log neither rewinds a script
 * nor resets a count. The object is the attached bus from construction until destruction unless
 * another one replaces it.
 */
#include "tests/support/scripted_port.h"

#include <algorithm>
#include <utility>

namespace orvane::test {

namespace {

const char* OpName(Op op) {
    switch (op) {
        case Op::In: return "In";
        case Op::Out: return "Out";
        case Op::InWord: return "InWord";
        case Op::InString: return "InString";
        case Op::OutString: return "OutString";
        case Op::Pause: return "Pause";
        case Op::Countdown: return "Countdown";
        case Op::Stall: return "Stall";
        case Op::Mask: return "Mask";
        case Op::Unmask: return "Unmask";
        case Op::Violation: return "Violation";
    }
    return "?";
}

bool IsPortAccess(Op op) {
    return op == Op::In || op == Op::Out || op == Op::InWord || op == Op::InString ||
           op == Op::OutString;
}

}  // namespace

void PrintTo(const Access& access, std::ostream* out) {
    *out << OpName(access.op);
    // The stream is put back to decimal, since values such as stall times print in decimal. A zero
    // value prints as the bare name, which suits Pause and Mask but also applies to a stall of 0.
    if (IsPortAccess(access.op)) *out << "(0x" << std::hex << access.port << ", 0x" << access.value
                                      << std::dec << ")";
    else if (access.value != 0) *out << "(" << access.value << ")";
}

uint8_t NibbleStatusHalf(uint8_t value, bool high) {
    // Status bits 4-7 carry the half; the port shows bit 7 (Busy) inverted.
    const uint8_t half = high ? (value & 0xF0) : static_cast<uint8_t>((value & 0x0F) << 4);
    // For 0xA5 the low half gives 0x50 ^ 0x80 = 0xD0 and the high half 0xA0 ^ 0x80 = 0x20.
    return static_cast<uint8_t>(half ^ 0x80);
}

std::vector<uint8_t> NibbleStatus(uint8_t value) {
    return {NibbleStatusHalf(value, false), NibbleStatusHalf(value, true)};
}

ScriptedPort::ScriptedPort() { hosted::AttachPortBus(this); }

ScriptedPort::~ScriptedPort() {
    // Another bus may have been attached since; that one is left in place.
    if (hosted::AttachedPortBus() == this) hosted::AttachPortBus(nullptr);
}

void ScriptedPort::Queue(uint16_t port, std::initializer_list<uint8_t> values) {
    // The explicit vector selects the other overload; passing the list on would call this one
    // again.
    Queue(port, std::vector<uint8_t>(values));
}

void ScriptedPort::Queue(uint16_t port, const std::vector<uint8_t>& values) {
    auto& queue = scripts_[port].queue;
    queue.insert(queue.end(), values.begin(), values.end());
}

void ScriptedPort::QueueRepeated(uint16_t port, const std::vector<uint8_t>& pattern, size_t times) {
    for (size_t i = 0; i < times; ++i) Queue(port, pattern);
}

void ScriptedPort::SetDefault(uint16_t port, std::vector<uint8_t> pattern) {
    auto& script = scripts_[port];
    script.pattern = std::move(pattern);
    // An index left from a longer old pattern could lie past the end of the new one. Queued values
    // stay and are still answered first.
    script.next = 0;
}

void ScriptedPort::ClearLog() {
    log_.clear();
    stringBytes_.clear();
}

std::vector<Access> ScriptedPort::Only(Op op) const {
    std::vector<Access> out;
    std::copy_if(log_.begin(), log_.end(), std::back_inserter(out),
                 [op](const Access& a) { return a.op == op; });
    return out;
}

std::vector<Access> ScriptedPort::PortAccesses(uint16_t port) const {
    std::vector<Access> out;
    std::copy_if(log_.begin(), log_.end(), std::back_inserter(out),
                 [port](const Access& a) { return IsPortAccess(a.op) && a.port == port; });
    return out;
}

std::vector<uint8_t> ScriptedPort::Written(uint16_t port) const {
    std::vector<uint8_t> out;
    for (const auto& a : log_) {
        if (a.op == Op::Out && a.port == port) out.push_back(static_cast<uint8_t>(a.value));
    }
    return out;
}

size_t ScriptedPort::ReadCount(uint16_t port) const {
    return static_cast<size_t>(std::count_if(log_.begin(), log_.end(), [port](const Access& a) {
        // Log entries are counted, so a string read of 512 bytes is one here but 512 in
        // totals().portReads.
        return (a.op == Op::In || a.op == Op::InWord || a.op == Op::InString) && a.port == port;
    }));
}

bool ScriptedPort::EveryPortAccessMasked() const {
    // Also true for an empty log or one without port accesses.
    return std::all_of(log_.begin(), log_.end(),
                       [](const Access& a) { return !IsPortAccess(a.op) || a.masked; });
}

uint8_t ScriptedPort::Scripted(uint16_t port) {
    auto found = scripts_.find(port);
    if (found == scripts_.end()) return 0xFF;
    PortScript& script = found->second;
    if (!script.queue.empty()) {
        const uint8_t value = script.queue.front();
        script.queue.pop_front();
        return value;
    }
    // Queue alone also creates the entry, so a drained queue without a pattern reads as a floating
    // port.
    if (script.pattern.empty()) return 0xFF;
    const uint8_t value = script.pattern[script.next];
    // A two-value pattern is answered at index 0, 1, 0 and so on.
    script.next = (script.next + 1) % script.pattern.size();
    return value;
}

uint8_t ScriptedPort::Answer(uint16_t port) { return Scripted(port); }

void ScriptedPort::Record(Op op, uint16_t port, uint32_t value) {
    if (recording_) log_.push_back({op, port, value, hosted::InterruptsMasked()});
}

uint8_t ScriptedPort::InByte(uint16_t port) {
    const uint8_t value = Answer(port);
    ++totals_.portReads;
    Record(Op::In, port, value);
    return value;
}

void ScriptedPort::OutByte(uint16_t port, uint8_t value) {
    Observe(port, value);
    ++totals_.portWrites;
    Record(Op::Out, port, value);
}

uint16_t ScriptedPort::InWord(uint16_t port) {
    const uint8_t low = Answer(port);
    const uint8_t high = Answer(static_cast<uint16_t>(port + 1));
    // Two scripted bytes make one access: 0x34 at the port and 0x12 at the next give 0x1234,
    // logged once.
    const auto value = static_cast<uint16_t>(low | (high << 8));
    ++totals_.portReads;
    Record(Op::InWord, port, value);
    return value;
}

void ScriptedPort::InBytes(uint16_t port, uint8_t* buffer, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) buffer[i] = Answer(port);
    totals_.portReads += count;
    Record(Op::InString, port, count);
}

void ScriptedPort::OutBytes(uint16_t port, const uint8_t* buffer, uint32_t count) {
    // String writes do not pass through Observe; the bytes are kept in one list for all ports, and
    // the log entry holds only the count.
    if (recording_) stringBytes_.insert(stringBytes_.end(), buffer, buffer + count);
    totals_.portWrites += count;
    Record(Op::OutString, port, count);
}

void ScriptedPort::SettlingPause() {
    ++totals_.pauses;
    Record(Op::Pause, 0, 0);
}

void ScriptedPort::CountdownLoop(uint32_t turns) {
    totals_.countdownTurns += turns;
    Record(Op::Countdown, 0, turns);
}

void ScriptedPort::Stall(uint32_t microseconds) {
    ++totals_.stalls;
    totals_.stallMicroseconds += microseconds;
    Record(Op::Stall, 0, microseconds);
}

void ScriptedPort::InterruptMaskChanged(bool masked) {
    ++totals_.maskChanges;
    Record(masked ? Op::Mask : Op::Unmask, 0, 0);
}

void ScriptedPort::InterruptMaskViolated(hosted::MaskViolation violation) {
    ++totals_.violations;
    Record(Op::Violation, 0, static_cast<uint32_t>(violation));
}

}  // namespace orvane::test
