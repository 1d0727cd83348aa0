#include "hardware/ioport_port_bus.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "hardware/capabilities.h"
#include "hardware/parport_device.h"
#include "hardware/port_registers.h"

#include <linux/capability.h>

#if defined(__i386__) || defined(__x86_64__)
#include <sys/io.h>
#define ORVANE_HAS_PORT_INSTRUCTIONS 1
#else
#define ORVANE_HAS_PORT_INSTRUCTIONS 0
#endif

namespace orvane::hardware {
namespace {

// Data, status and control; and at the bases with EPP the EPP address and
// data registers.
constexpr uint16_t kRegistersWithoutEpp = 3;
constexpr uint16_t kRegistersWithEpp = 5;

}  // namespace

#if ORVANE_HAS_PORT_INSTRUCTIONS

IoportPortBus::IoportPortBus(uint16_t base, hosted::PortBus& rest, sim::Observer* trace)
    : PortInFront(rest), base_(base), span_(base == kBaseWithoutEpp ? kRegistersWithoutEpp : kRegistersWithEpp),
      trace_(trace)
{
    // Asked first, so that the reason is the privilege whatever the kernel
    // would answer.
    if (!HoldsCapability(CAP_SYS_RAWIO)) {
        throw PortError(fmt::format("ioport:0x{:X}: direct port access needs root (the CAP_SYS_RAWIO "
                                    "capability); use /dev/parportN for the kernel's parallel-port device instead",
                                    base_));
    }
    if (::ioperm(base_, span_, 1) != 0) {
        throw PortError(fmt::format("ioport:0x{:X}: the system refuses the port's registers: {}", base_,
                                    std::strerror(errno)));
    }
}

IoportPortBus::~IoportPortBus() { ::ioperm(base_, span_, 0); }

void IoportPortBus::Show(uint16_t port, uint8_t value, bool write)
{
    ++accesses_;
    if (trace_ != nullptr) {
        trace_->OnPortAccess({.time = rest_.NowNs().value_or(0), .port = port, .value = value, .write = write});
    }
}

uint8_t IoportPortBus::InByte(uint16_t port)
{
    if (!Mapped(port)) return rest_.InByte(port);
    const uint8_t value = ::inb(port);
    Show(port, value, false);
    return value;
}

void IoportPortBus::OutByte(uint16_t port, uint8_t value)
{
    if (!Mapped(port)) {
        rest_.OutByte(port, value);
        return;
    }
    ::outb(value, port);
    Show(port, value, true);
}

void IoportPortBus::InBytes(uint16_t port, uint8_t* buffer, uint32_t count)
{
    if (!Mapped(port)) {
        PortBus::InBytes(port, buffer, count);
        return;
    }
    ::insb(port, buffer, count);
    for (uint32_t i = 0; i < count; ++i) Show(port, buffer[i], false);
}

void IoportPortBus::OutBytes(uint16_t port, const uint8_t* buffer, uint32_t count)
{
    if (!Mapped(port)) {
        PortBus::OutBytes(port, buffer, count);
        return;
    }
    ::outsb(port, buffer, count);
    for (uint32_t i = 0; i < count; ++i) Show(port, buffer[i], true);
}

#else

IoportPortBus::IoportPortBus(uint16_t base, hosted::PortBus& rest, sim::Observer* trace)
    : PortInFront(rest), base_(base), span_(0), trace_(trace)
{
    throw PortError(fmt::format("ioport:0x{:X}: direct port access needs an x86 processor", base_));
}

IoportPortBus::~IoportPortBus() = default;
void IoportPortBus::Show(uint16_t, uint8_t, bool) {}
uint8_t IoportPortBus::InByte(uint16_t port) { return rest_.InByte(port); }
void IoportPortBus::OutByte(uint16_t port, uint8_t value) { rest_.OutByte(port, value); }
void IoportPortBus::InBytes(uint16_t port, uint8_t* buffer, uint32_t count) { rest_.InBytes(port, buffer, count); }
void IoportPortBus::OutBytes(uint16_t port, const uint8_t* buffer, uint32_t count)
{
    rest_.OutBytes(port, buffer, count);
}

#endif

}  // namespace orvane::hardware
