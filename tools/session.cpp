#include "tools/session.h"

#include <fmt/format.h>

#include "host/status_names.h"
#include "sim/machine/port_bases.h"
#include "tools/exit_codes.h"

namespace orvane::tools {
namespace {

std::unique_ptr<sim::Machine> BuildMachine(const sim::MachineConfig& config) {
    try {
        return std::make_unique<sim::Machine>(config);
    } catch (const sim::MachineError& error) {
        throw ToolError(ExitCode::FileError, error.what());
    }
}

// The port --hardware would name: the adapter's, first in probe order, or
// where no port has one, the first port the probe meets.
const sim::PortConfig& PortThroughPpdev(const sim::MachineConfig& config) {
    for (const bool adapter : {true, false}) {
        for (uint16_t base : sim::kParallelPortBases) {
            for (const auto& port : config.ports) {
                if (port.base == base && (port.adapter || !adapter)) {
                    return port;
                }
            }
        }
    }
    throw ToolError(ExitCode::Usage, "--through-ppdev: the machine has no parallel port");
}

}  // namespace

hosted::PortBus& Session::Bus(const SessionSetup& setup) {
    if (setup.hardware) {
        try {
            hardware_ = std::make_unique<hardware::HardwarePort>(
                *setup.hardware, setup.observeStartup ? setup.observer : nullptr);
        } catch (const hardware::PortError& error) {
            throw ToolError(ExitCode::AdapterNotFound, error.what());
        }
        footing_ = hardware::TakeRealTimeFooting();
        return hardware_->Bus();
    }
    machine_ = BuildMachine(setup.machine);
    if (!setup.throughPpdev) {
        return *machine_;
    }
    const sim::PortConfig& port = PortThroughPpdev(setup.machine);
    parport_ = std::make_unique<hardware::SimulatedParport>(*machine_, port.base,
                                                            port.kind == sim::PortKind::Epp);
    ppdev_ = std::make_unique<hardware::PpdevPortBus>(*parport_, port.base, *machine_);
    return *ppdev_;
}

Session::Session(const SessionSetup& setup)
    : driver_(setup.driverImage),
      port_(std::make_unique<host::PortDriver>(Bus(setup), setup.options)), helpers_(*port_) {
    if (setup.observer != nullptr && setup.observeStartup && machine_) {
        machine_->AttachObserver(setup.observer);
    }
    port_->Load(driver_.Entry());
    startupNs_ = Now();
    if (setup.observer != nullptr) {
        if (machine_) {
            machine_->AttachObserver(setup.observer);
        } else {
            hardware_->SetTrace(setup.observer);
        }
    }
    if (port_->AdapterReady()) {
        adapter_ = port_->AdapterRecordAs<HW_DEVICE_EXTENSION>();
    }
}

Session::~Session() {
    // The port driver lets go of the bus before the bus goes.
    port_.reset();
}

sim::Machine& Session::Machine() {
    if (!machine_) {
        throw ToolError(ExitCode::Usage,
                        "this needs the simulated machine; it cannot run with --hardware");
    }
    return *machine_;
}

const sim::Machine& Session::Machine() const { return const_cast<Session&>(*this).Machine(); }

uint64_t Session::Now() { return machine_ ? machine_->Now() : hardware_->Pc().Now(); }

std::function<uint64_t()> Session::VirtualClock() {
    if (!machine_) {
        return {};
    }
    return [machine = machine_.get()] { return machine->Now(); };
}

std::optional<hardware::PpdevPortBus::Counts> Session::PpdevTally() const {
    if (ppdev_) {
        return ppdev_->Tally();
    }
    if (hardware_ && hardware_->Ppdev()) {
        return hardware_->Ppdev()->Tally();
    }
    return std::nullopt;
}

std::string Session::PortList() const {
    if (hardware_) {
        return hardware_->Description();
    }
    std::string list;
    for (const auto& port : machine_->Config().ports) {
        list += fmt::format("{}0x{:X}{}", list.empty() ? "" : ", ", port.base,
                            port.adapter ? "" : " (no adapter)");
    }
    return list.empty() ? "no parallel port" : list;
}

void Session::RequireAdapter() const {
    if (adapter_ != nullptr) {
        return;
    }
    if (hardware_ && hardware_->Fault()) {
        throw ToolError(ExitCode::AdapterNotFound,
                        fmt::format("the port failed: {}", *hardware_->Fault()));
    }
    const auto found = port_->FindAdapterResult();
    if (!found || *found == SP_RETURN_NOT_FOUND) {
        throw ToolError(ExitCode::AdapterNotFound,
                        fmt::format("no adapter found (ports: {})", PortList()));
    }
    std::string why = port_->RegistrationProblem();
    if (why.empty()) {
        why = fmt::format("HwFindAdapter returned {}, initialize status 0x{:08X}", *found,
                          static_cast<uint32_t>(port_->InitializeStatus().value_or(0)));
    }
    throw ToolError(ExitCode::Internal, "the port driver did not start the driver: " + why);
}

void Session::RequirePresent(uint8_t target) const {
    if (target == InitiatorId()) {
        throw ToolError(ExitCode::Usage,
                        fmt::format("id {} is the adapter's own", static_cast<int>(target)));
    }
    if (const host::ScanEntry* entry = host::FindScanEntry(port_->ScanResults(), target)) {
        if (entry->present) {
            return;
        }
        throw ToolError(ExitCode::DeviceNotPresent,
                        fmt::format("no device at id {} ({})", static_cast<int>(target),
                                    host::SrbStatusName(entry->srbStatus)));
    }
    throw ToolError(ExitCode::DeviceNotPresent,
                    fmt::format("no device at id {}", static_cast<int>(target)));
}

void Session::Flush() {
    if (hardware_ && hardware_->Fault()) {
        throw ToolError(
            ExitCode::AdapterNotFound,
            fmt::format("the port failed while the driver ran: {}", *hardware_->Fault()));
    }
    if (!machine_) {
        return;
    }
    try {
        machine_->Flush();
    } catch (const std::exception& error) {
        throw ToolError(ExitCode::FileError,
                        fmt::format("writing the images back: {}", error.what()));
    }
}

}  // namespace orvane::tools
