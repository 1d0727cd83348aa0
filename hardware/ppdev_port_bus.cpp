#include "hardware/ppdev_port_bus.h"

#include <algorithm>

#include "hardware/port_registers.h"

namespace orvane::hardware {
namespace {

// Bits 6 and 7 of control have no latch and read 1.
constexpr uint8_t kControlUnlatched = 0xC0;
constexpr uint8_t kFloating = 0xFF;

}  // namespace

PpdevPortBus::PpdevPortBus(ParportDevice& device, uint16_t base, hosted::PortBus& rest,
                           sim::Observer* trace)
    : PortInFront(rest), device_(device), base_(base), trace_(trace),
      epp_(base != kBaseWithoutEpp && device.CanEpp())
{
    device_.Claim();
    ++counts_.calls;
}

PpdevPortBus::~PpdevPortBus()
{
    try {
        device_.Release();
    } catch (const PortError&) {
        // Closing the device lets go of the port all the same.
    }
}

bool PpdevPortBus::Maps(uint16_t port) const
{
    return Decode(port) != Register::Elsewhere;
}

PpdevPortBus::Register PpdevPortBus::Decode(uint16_t port) const
{
    switch (static_cast<uint16_t>(port - base_)) {
    case kData:
        return Register::Data;
    case kStatus:
        return Register::Status;
    case kControl:
        return Register::Control;
    case kEppAddress:
        return epp_ ? Register::EppAddress : Register::Elsewhere;
    case kEppData:
        return epp_ ? Register::EppData : Register::Elsewhere;
    default:
        return Register::Elsewhere;
    }
}

template <typename Operation>
bool PpdevPortBus::Call(Operation&& operation)
{
    if (fault_) return false;
    ++counts_.calls;
    try {
        operation();
        return true;
    } catch (const PortError& error) {
        fault_ = error.what();
        return false;
    }
}

void PpdevPortBus::Show(uint16_t port, uint8_t value, bool write)
{
    ++counts_.accesses;
    if (trace_ != nullptr) {
        trace_->OnPortAccess({.time = rest_.NowNs().value_or(0), .port = port, .value = value, .write = write});
    }
}

void PpdevPortBus::ShowString(uint16_t port, const uint8_t* bytes, uint32_t count, bool write, uint64_t start)
{
    counts_.accesses += count;
    if (trace_ == nullptr || count == 0) return;
    // One call moved them all: each byte is shown at its share of the call,
    // the last at its end.
    const uint64_t span = rest_.NowNs().value_or(start) - start;
    for (uint32_t i = 0; i < count; ++i) {
        trace_->OnPortAccess({.time = start + span * (i + 1) / count, .port = port, .value = bytes[i], .write = write});
    }
}

void PpdevPortBus::SelectCycles(EppCycles cycles)
{
    if (cycles_ == cycles) return;
    if (Call([&] { device_.SetEppCycles(cycles); })) cycles_ = cycles;
}

uint8_t PpdevPortBus::Read(Register reg)
{
    uint8_t value = kFloating;
    switch (reg) {
    case Register::Data:
        Call([&] { value = device_.ReadData(); });
        break;
    case Register::Status:
        Call([&] { value = device_.ReadStatus(); });
        break;
    case Register::Control:
        // The device answers the four lines; the direction is the one this
        // bus set, the interrupt enable the kernel's own.
        if (Call([&] { lines_ = device_.ReadControl() & kControlLines; })) {
            value = static_cast<uint8_t>(kControlUnlatched | (reversed_ ? kControlReversed : 0) | lines_);
        }
        break;
    case Register::EppAddress:
    case Register::EppData: {
        SelectCycles(reg == Register::EppAddress ? EppCycles::Address : EppCycles::Data);
        uint8_t byte = kFloating;
        Call([&] {
            if (device_.EppRead(&byte, 1) == 1) value = byte;
        });
        break;
    }
    case Register::Elsewhere:
        break;
    }
    return value;
}

void PpdevPortBus::WriteControl(uint8_t value)
{
    const uint8_t lines = value & kControlLines;
    const bool reversed = (value & kControlReversed) != 0;
    if (reversed == reversed_) {
        if (Call([&] { device_.WriteControl(lines); })) lines_ = lines;
        return;
    }
    const bool linesMove = lines != lines_;
    if (linesMove) ++counts_.splitWrites;
    if (reversed) {
        if (Call([&] { device_.SetDataReversed(true); })) reversed_ = true;
        if (linesMove && Call([&] { device_.WriteControl(lines); })) lines_ = lines;
    } else {
        if (linesMove && Call([&] { device_.WriteControl(lines); })) lines_ = lines;
        if (Call([&] { device_.SetDataReversed(false); })) reversed_ = false;
    }
}

void PpdevPortBus::Write(Register reg, uint8_t value)
{
    switch (reg) {
    case Register::Data:
        Call([&] { device_.WriteData(value); });
        break;
    case Register::Control:
        WriteControl(value);
        break;
    case Register::EppAddress:
    case Register::EppData:
        SelectCycles(reg == Register::EppAddress ? EppCycles::Address : EppCycles::Data);
        Call([&] { device_.EppWrite(&value, 1); });
        break;
    case Register::Status:
    case Register::Elsewhere:
        break;
    }
}

uint8_t PpdevPortBus::InByte(uint16_t port)
{
    const Register reg = Decode(port);
    if (reg == Register::Elsewhere) return rest_.InByte(port);
    const uint8_t value = Read(reg);
    Show(port, value, false);
    return value;
}

void PpdevPortBus::OutByte(uint16_t port, uint8_t value)
{
    const Register reg = Decode(port);
    if (reg == Register::Elsewhere) {
        rest_.OutByte(port, value);
        return;
    }
    Write(reg, value);
    Show(port, value, true);
}

void PpdevPortBus::InBytes(uint16_t port, uint8_t* buffer, uint32_t count)
{
    if (Decode(port) != Register::EppData) {
        PortBus::InBytes(port, buffer, count);
        return;
    }
    SelectCycles(EppCycles::Data);
    const uint64_t start = rest_.NowNs().value_or(0);
    size_t got = 0;
    Call([&] { got = device_.EppRead(buffer, count); });
    std::fill(buffer + std::min<size_t>(got, count), buffer + count, kFloating);
    ShowString(port, buffer, count, false, start);
}

void PpdevPortBus::OutBytes(uint16_t port, const uint8_t* buffer, uint32_t count)
{
    if (Decode(port) != Register::EppData) {
        PortBus::OutBytes(port, buffer, count);
        return;
    }
    SelectCycles(EppCycles::Data);
    const uint64_t start = rest_.NowNs().value_or(0);
    Call([&] { device_.EppWrite(buffer, count); });
    ShowString(port, buffer, count, true, start);
}

}  // namespace orvane::hardware
