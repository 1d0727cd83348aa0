// A real parallel port opened for the driver: the backend the choice names,
// in front of the host PC, at a base the driver probes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "hardware/host_pc.h"
#include "platform/hosted/port_bus.h"
#include "sim/machine/observer.h"

namespace orvane::hardware {

class PpdevDevice;
class PpdevPortBus;
class IoportPortBus;

struct PortChoice {
    enum class Backend : uint8_t { Ppdev, Ioport };
    Backend backend = Backend::Ppdev;
    std::string device;  // ppdev: the device's path
    uint16_t base = 0;   // ioport: the port's base
};

class HardwarePort {
public:
    // Throws PortError with the reason when the port cannot be had: no such
    // device, no permission or privilege, or a base the driver never probes.
    // `trace` (may be nullptr) is shown every access at the port.
    HardwarePort(const PortChoice& choice, sim::Observer* trace);
    ~HardwarePort();
    HardwarePort(const HardwarePort&) = delete;
    HardwarePort& operator=(const HardwarePort&) = delete;

    hosted::PortBus& Bus();
    uint16_t Base() const { return base_; }
    // "/dev/parport0 at 0x378 (EPP)" or "ioport 0x378".
    const std::string& Description() const { return description_; }
    HostPc& Pc() { return pc_; }
    // The driver's accesses at the port.
    uint64_t Accesses() const;
    // The first call the port refused while the driver ran, if one was.
    std::optional<std::string> Fault() const;
    // Every access at the port is shown to `trace` from now (nullptr: none).
    void SetTrace(sim::Observer* trace);
    // The ppdev backend, where it is the one chosen.
    const PpdevPortBus* Ppdev() const { return ppdev_.get(); }

private:
    HostPc pc_;
    std::unique_ptr<PpdevDevice> device_;
    std::unique_ptr<PpdevPortBus> ppdev_;
    std::unique_ptr<IoportPortBus> ioport_;
    uint16_t base_ = 0;
    std::string description_;
};

}  // namespace orvane::hardware
