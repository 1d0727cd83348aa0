// One simulated machine with the driver started on it the way the system
// starts it: DriverEntry, find adapter, initialize, then the port driver's
// bus scan. Every verb works through a session; it owns the machine and the
// stand-in port driver and ends them in the right order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "frame/records.h"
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
    std::optional<std::filesystem::path> driverImage;  // a shipped image instead of the hosted build
};

class Session {
public:
    // Builds the machine and loads the driver. Throws ToolError (file error)
    // when the machine cannot be built: a missing, unreadable or misshapen
    // image.
    explicit Session(const SessionSetup& setup);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    sim::Machine& Machine() { return *machine_; }
    host::PortDriver& Port() { return *port_; }
    // Which driver runs: "hosted build" or "image PATH".
    const std::string& DriverDescription() const { return driver_.Description(); }
    host::ClassHelpers& Helpers() { return helpers_; }
    const host::PortDriver& Port() const { return *port_; }
    const sim::Machine& Machine() const { return *machine_; }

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
    DriverChoice driver_;
    std::unique_ptr<sim::Machine> machine_;
    std::unique_ptr<host::PortDriver> port_;
    host::ClassHelpers helpers_;
    const HW_DEVICE_EXTENSION* adapter_ = nullptr;
    uint64_t startupNs_ = 0;
};

}  // namespace orvane::tools
