#include "hardware/hardware_port.h"

#include <fmt/format.h>

#include "hardware/ioport_port_bus.h"
#include "hardware/parport_device.h"
#include "hardware/ppdev_device.h"
#include "hardware/ppdev_port_bus.h"
#include "sim/machine/port_bases.h"

namespace orvane::hardware {
namespace {

void RequireProbedBase(const std::string& name, uint16_t base)
{
    if (!sim::IsParallelPortBase(base)) {
        throw PortError(fmt::format("{}: the port is at 0x{:X}, a base the driver does not probe "
                                    "(0x378, 0x278 or 0x3BC)", name, base));
    }
}

}  // namespace

HardwarePort::HardwarePort(const PortChoice& choice, sim::Observer* trace)
{
    if (choice.backend == PortChoice::Backend::Ppdev) {
        device_ = std::make_unique<PpdevDevice>(choice.device);
        base_ = device_->Base();
        RequireProbedBase(choice.device, base_);
        ppdev_ = std::make_unique<PpdevPortBus>(*device_, base_, pc_, trace);
        description_ = fmt::format("{} at 0x{:X}{}", choice.device, base_,
                                   device_->CanEpp() ? " (EPP)" : " (no EPP)");
    } else {
        base_ = choice.base;
        RequireProbedBase(fmt::format("ioport:0x{:X}", base_), base_);
        ioport_ = std::make_unique<IoportPortBus>(base_, pc_, trace);
        description_ = fmt::format("ioport 0x{:X}", base_);
    }
}

HardwarePort::~HardwarePort() = default;

hosted::PortBus& HardwarePort::Bus()
{
    if (ppdev_) return *ppdev_;
    return *ioport_;
}

uint64_t HardwarePort::Accesses() const
{
    return ppdev_ ? ppdev_->Tally().accesses : ioport_->Accesses();
}

void HardwarePort::SetTrace(sim::Observer* trace)
{
    if (ppdev_) {
        ppdev_->SetTrace(trace);
    } else {
        ioport_->SetTrace(trace);
    }
}

std::optional<std::string> HardwarePort::Fault() const
{
    return ppdev_ ? ppdev_->Fault() : std::nullopt;
}

}  // namespace orvane::hardware
