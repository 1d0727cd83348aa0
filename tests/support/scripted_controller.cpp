/*
 * Plays the adapter's side of the parallel-port handshake, so that tests see register accesses
 * instead of single port cycles. Written bytes arrive in Observe, which tracks the lines of each
 * adapter and acts on rising control bits; a register read picks its value there, and Answer then
 * shows that value on the status port. Register accesses and stalls go into one sequence only
 * while recording is on, but the simulated adapter state advances either way.
 */
#include "tests/support/scripted_controller.h"

#include <algorithm>
#include <stdexcept>

namespace orvane::test {

namespace {

constexpr uint16_t kData = 0;
constexpr uint16_t kStatus = 1;
constexpr uint16_t kControl = 2;
constexpr uint8_t kStrobe = 0x01;       // nStrobe asserted
constexpr uint8_t kAddressStrobe = 0x02;  // nAutoFd asserted
constexpr uint8_t kDeselected = 0x08;   // nSelectIn asserted
constexpr uint8_t kHighHalf = 0x40;     // data line 6 picks the high nibble

// The low three bits are the register number, so 0x10 to 0x17 are writes and 0x18 to 0x1F are
// nibble reads; 0x1A reads register 2.
bool IsWriteCode(uint8_t address) { return (address & 0xF8) == 0x10; }
bool IsNibbleReadCode(uint8_t address) { return (address & 0xF8) == 0x18; }

}  // namespace

void PrintTo(const RegisterAccess& access, std::ostream* out) {
    *out << (access.write ? "RegWrite(0x" : "RegRead(0x") << std::hex << access.base << ", "
         << int(access.reg) << ", 0x" << int(access.value) << std::dec << ")";
}

void PrintTo(const ControllerStep& step, std::ostream* out) {
    switch (step.kind) {
    case ControllerStep::Kind::Write:
        *out << "RegW(" << int(step.reg) << ", 0x" << std::hex << step.value << std::dec << ")";
        break;
    case ControllerStep::Kind::Read:
        *out << "RegR(" << int(step.reg) << ", 0x" << std::hex << step.value << std::dec << ")";
        break;
    case ControllerStep::Kind::Stall:
        *out << "StallUs(" << step.value << ")";
        break;
    }
}

void ScriptedController::Stall(uint32_t microseconds) {
    ScriptedPort::Stall(microseconds);
    if (recording()) sequence_.push_back(StallUs(microseconds));
}

ScriptedController::ScriptedController(std::initializer_list<uint16_t> bases) {
    for (uint16_t base : bases) {
        adapters_.emplace_back(base, Adapter{});
        SetDefault(static_cast<uint16_t>(base + kData), {0x00});
        // Matches the control byte an Adapter starts with. The status port gets no default, so it
        // floats at 0xFF until a test scripts it.
        SetDefault(static_cast<uint16_t>(base + kControl), {0x0C});
    }
}

ScriptedController::Registers& ScriptedController::At(uint16_t base) {
    for (auto& [listening, adapter] : adapters_) {
        if (listening == base) return adapter.registers;
    }
    throw std::out_of_range("no scripted controller at this base");
}

void ScriptedController::Registers::Queue(uint8_t reg, std::initializer_list<uint8_t> values) {
    queues_.at(reg).insert(queues_.at(reg).end(), values.begin(), values.end());
}

void ScriptedController::Registers::QueueRepeated(uint8_t reg, uint8_t value, size_t times) {
    queues_.at(reg).insert(queues_.at(reg).end(), times, value);
}

void ScriptedController::Registers::SetDefault(uint8_t reg, uint8_t value) {
    defaults_.at(reg) = value;
}

uint8_t ScriptedController::Registers::Next(uint8_t reg) {
    auto& queue = queues_.at(reg);
    // The queue is served before the default, and an empty queue is no error: a register queued
    // with one value answers it once and its default from then on.
    if (queue.empty()) return defaults_.at(reg);
    const uint8_t value = queue.front();
    queue.pop_front();
    return value;
}

std::vector<uint8_t> ScriptedController::WrittenTo(uint16_t base, uint8_t reg) const {
    std::vector<uint8_t> out;
    for (const auto& a : registerLog_) {
        if (a.write && a.base == base && a.reg == reg) out.push_back(a.value);
    }
    return out;
}

size_t ScriptedController::ReadsOf(uint16_t base, uint8_t reg) const {
    return static_cast<size_t>(std::count_if(
        registerLog_.begin(), registerLog_.end(),
        [&](const RegisterAccess& a) { return !a.write && a.base == base && a.reg == reg; }));
}

ScriptedController::Adapter* ScriptedController::Listening(uint16_t port, uint16_t offset) {
    const auto base = static_cast<uint16_t>(port - offset);
    for (auto& [listening, adapter] : adapters_) {
        if (listening == base) return &adapter;
    }
    return nullptr;
}

uint8_t ScriptedController::Answer(uint16_t port) {
    Adapter* adapter = Listening(port, kStatus);
    // Only a value fetched by a strobe that is still held shows here; at other times the status
    // read takes the next value of the port script.
    if (adapter && adapter->presenting && (adapter->control & kStrobe)) {
        return NibbleStatusHalf(adapter->presented, (adapter->dataLines & kHighHalf) != 0);
    }
    return Scripted(port);
}

void ScriptedController::Observe(uint16_t port, uint8_t value) {
    if (Adapter* adapter = Listening(port, kData)) {
        adapter->dataLines = value;
        return;
    }
    Adapter* adapter = Listening(port, kControl);
    if (!adapter) return;
    // Only bits going from 0 to 1 count as pulses: 0x04 followed by 0x05 gives 0x01, and writing
    // 0x05 again gives 0.
    const uint8_t rising = static_cast<uint8_t>(value & ~adapter->control);
    // Stored before the deselect check, so a strobe raised while deselected is not taken as a new
    // edge once the adapter is selected.
    adapter->control = value;
    if (value & kDeselected) return;
    const uint16_t base = static_cast<uint16_t>(port - kControl);
    // Handled before the strobe, so a byte that raises both bits uses the new address.
    if (rising & kAddressStrobe) {
        adapter->address = adapter->dataLines;
        adapter->presenting = false;
    }
    if (rising & kStrobe) {
        const uint8_t reg = adapter->address & 0x07;
        if (IsWriteCode(adapter->address)) {
            if (recording()) {
                registerLog_.push_back(RegWrite(base, reg, adapter->dataLines));
                sequence_.push_back(RegW(reg, adapter->dataLines));
            }
        } else if (IsNibbleReadCode(adapter->address)) {
            // Taken once per strobe, so both halves come from one scripted value however often the
            // status port is read.
            adapter->presented = adapter->registers.Next(reg);
            adapter->presenting = true;
            if (recording()) {
                registerLog_.push_back(RegRead(base, reg, adapter->presented));
                sequence_.push_back(RegR(reg, adapter->presented));
            }
        }
    }
}

}  // namespace orvane::test
