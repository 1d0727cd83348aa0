// One simulated machine with the driver started on it the way the system
// starts it: DriverEntry, find adapter, initialize, then the port driver's
// bus scan. Every verb works through a session; it owns the machine and the
// stand-in port driver and ends them in the right order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "frame/records.h"
#include "hardware/hardware_port.h"
#include "hardware/ppdev_port_bus.h"
#include "hardware/real_time.h"
#include "hardware/simulated_parport.h"
#include "host/class_helpers.h"
#include "host/port_driver.h"
#include "sim/machine/machine.h"
#include "tools/driver_choice.h"

namespace orvane::tools {

struct SessionSetup {
    sim::MachineConfig machine;
    std::optional<std::string> options;  // handed to HwFindAdapter
    sim::Observer* observer = nullptr;   // the trace, if any
    bool observeStartup = false;         // attach it before DriverEntry, not after the scan
    std::optional<std::filesystem::path>
        driverImage;  // a shipped image instead of the hosted build
    // A real port instead of the machine (the machine's description unused).
    std::optional<hardware::PortChoice> hardware;
    // The machine's adapter port reached through the ppdev translation.
    bool throughPpdev = false;
};

class Session {
public:
    // Builds the machine (or opens the real port) and loads the driver.
    // Throws ToolError: file error when the machine cannot be built (a
    // missing, unreadable or misshapen image), adapter not found when the
    // real port cannot be had.
    explicit Session(const SessionSetup& setup);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The simulated machine; usage error on a real port.
    sim::Machine& Machine();
    const sim::Machine& Machine() const;
    bool Simulated() const { return machine_ != nullptr; }
    // The clock the driver runs on, in nanoseconds from the start, and its
    // name in what the verbs print: "virtual" on the machine, "host" on a
    // real port.
    uint64_t Now();
    const char* ClockName() const { return Simulated() ? "virtual" : "host"; }
    // The machine's clock for a progress line; empty on a real port, whose
    // clock is the host's the line shows anyway.
    std::function<uint64_t()> VirtualClock();
    // The real port, and what the system gave its thread; nullptr on the machine.
    const hardware::HardwarePort* Hardware() const { return hardware_.get(); }
    const hardware::RealTimeFooting* Footing() const { return footing_ ? &*footing_ : nullptr; }
    // The ppdev translation's tally where it runs (a real port or --through-ppdev).
    std::optional<hardware::PpdevPortBus::Counts> PpdevTally() const;
    host::PortDriver& Port() { return *port_; }
    // Which driver runs: "hosted build" or "image PATH".
    const std::string& DriverDescription() const { return driver_.Description(); }
    host::ClassHelpers& Helpers() { return helpers_; }
    const host::PortDriver& Port() const { return *port_; }

    // Throws ToolError unless the driver found and initialized its adapter:
    // adapter not found when the probe found none, internal when the port
    // driver refused the driver for another reason.
    void RequireAdapter() const;

    // The adapter record the driver filled in (LinkBase, LinkMode...); only
    // after RequireAdapter.
    const HW_DEVICE_EXTENSION& Adapter() const { return *adapter_; }
    uint8_t InitiatorId() const { return port_->InitiatorId(); }
    // Virtual time from power-on until the bus scan was over.
    uint64_t StartupNs() const { return startupNs_; }
    // Virtual time HwFindAdapter took: the probe and link mode detection.
    uint64_t ProbeNs() const { return port_->FindAdapterNanoseconds().value_or(0); }

    // The id a verb was asked for: not the adapter's own (usage), and a
    // device found there by the bus scan (device not present).
    void RequirePresent(uint8_t target) const;

    // Writes the images back now, so that a failure is reported as a file
    // error instead of being lost in the machine's destructor.
    void Flush();

private:
    hosted::PortBus& Bus(const SessionSetup& setup);
    std::string PortList() const;

    DriverChoice driver_;
    std::unique_ptr<sim::Machine> machine_;
    std::unique_ptr<hardware::HardwarePort> hardware_;
    std::optional<hardware::RealTimeFooting> footing_;
    std::unique_ptr<hardware::SimulatedParport> parport_;
    std::unique_ptr<hardware::PpdevPortBus> ppdev_;
    std::unique_ptr<host::PortDriver> port_;
    host::ClassHelpers helpers_;
    const HW_DEVICE_EXTENSION* adapter_ = nullptr;
    uint64_t startupNs_ = 0;
};

}  // namespace orvane::tools
