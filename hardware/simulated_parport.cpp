#include "hardware/simulated_parport.h"

#include <string>

#include "hardware/port_registers.h"

namespace orvane::hardware {

SimulatedParport::SimulatedParport(hosted::PortBus& machine, uint16_t base, bool epp)
    : machine_(machine), base_(base), epp_(epp)
{
}

void SimulatedParport::RequireClaim(const char* call) const
{
    if (!claimed_) throw PortError(std::string(call) + ": the port is not claimed");
}

void SimulatedParport::Claim()
{
    if (claimed_) throw PortError("claim: the port is claimed already");
    claimed_ = true;
    ++claims_;
}

void SimulatedParport::Release()
{
    RequireClaim("release");
    claimed_ = false;
    eppMode_ = false;
}

uint8_t SimulatedParport::ReadData()
{
    RequireClaim("read data");
    return machine_.InByte(static_cast<uint16_t>(base_ + kData));
}

void SimulatedParport::WriteData(uint8_t value)
{
    RequireClaim("write data");
    machine_.OutByte(static_cast<uint16_t>(base_ + kData), value);
}

uint8_t SimulatedParport::ReadStatus()
{
    RequireClaim("read status");
    return machine_.InByte(static_cast<uint16_t>(base_ + kStatus));
}

uint8_t SimulatedParport::ReadControl()
{
    RequireClaim("read control");
    // The call takes an I/O cycle of the port, as the register read it
    // stands for; its answer is the kernel's copy, not what the port reads.
    (void)machine_.InByte(static_cast<uint16_t>(base_ + kControl));
    return control_ & kControlLines;
}

void SimulatedParport::WriteControl(uint8_t lines)
{
    RequireClaim("write control");
    control_ = static_cast<uint8_t>((control_ & ~kControlLines) | (lines & kControlLines));
    machine_.OutByte(static_cast<uint16_t>(base_ + kControl), control_);
}

void SimulatedParport::SetDataReversed(bool reversed)
{
    RequireClaim("data direction");
    control_ = static_cast<uint8_t>(reversed ? control_ | kControlReversed : control_ & ~kControlReversed);
    machine_.OutByte(static_cast<uint16_t>(base_ + kControl), control_);
}

void SimulatedParport::SetEppCycles(EppCycles cycles)
{
    RequireClaim("set mode");
    if (!epp_) throw PortError("set mode: the port cannot do EPP");
    cycles_ = cycles;
    eppMode_ = true;
}

uint16_t SimulatedParport::EppRegister() const
{
    return static_cast<uint16_t>(base_ + (cycles_ == EppCycles::Address ? kEppAddress : kEppData));
}

size_t SimulatedParport::EppRead(uint8_t* buffer, size_t count)
{
    RequireClaim("read");
    if (!eppMode_) throw PortError("read: the port is not in EPP mode");
    if (count == 1) {
        buffer[0] = machine_.InByte(EppRegister());
    } else {
        machine_.InBytes(EppRegister(), buffer, static_cast<uint32_t>(count));
    }
    return count;
}

size_t SimulatedParport::EppWrite(const uint8_t* buffer, size_t count)
{
    RequireClaim("write");
    if (!eppMode_) throw PortError("write: the port is not in EPP mode");
    if (count == 1) {
        machine_.OutByte(EppRegister(), buffer[0]);
    } else {
        machine_.OutBytes(EppRegister(), buffer, static_cast<uint32_t>(count));
    }
    return count;
}

}  // namespace orvane::hardware
