#include "tools/session.h"

#include <fmt/format.h>

#include "host/status_names.h"
#include "tools/exit_codes.h"

namespace orvane::tools {
namespace {

std::unique_ptr<sim::Machine> BuildMachine(const sim::MachineConfig& config)
{
    try {
        return std::make_unique<sim::Machine>(config);
    } catch (const sim::MachineError& error) {
        throw ToolError(ExitCode::FileError, error.what());
    }
}

std::string PortList(const sim::MachineConfig& config)
{
    std::string list;
    for (const auto& port : config.ports) {
        list += fmt::format("{}0x{:X}{}", list.empty() ? "" : ", ", port.base,
                            port.adapter ? "" : " (no adapter)");
    }
    return list.empty() ? "no parallel port" : list;
}

}  // namespace

Session::Session(const SessionSetup& setup)
    : driver_(setup.driverImage),
      machine_(BuildMachine(setup.machine)),
      port_(std::make_unique<host::PortDriver>(*machine_, setup.options)),
      helpers_(*port_)
{
    if (setup.observer != nullptr && setup.observeStartup) {
        machine_->AttachObserver(setup.observer);
    }
    port_->Load(driver_.Entry());
    startupNs_ = machine_->Now();
    if (setup.observer != nullptr) {
        machine_->AttachObserver(setup.observer);
    }
    if (port_->AdapterReady()) {
        adapter_ = port_->AdapterRecordAs<HW_DEVICE_EXTENSION>();
    }
}

Session::~Session()
{
    // The port driver lets go of the machine's bus before the machine goes.
    port_.reset();
}

void Session::RequireAdapter() const
{
    if (adapter_ != nullptr) {
        return;
    }
    const auto found = port_->FindAdapterResult();
    if (!found || *found == SP_RETURN_NOT_FOUND) {
        throw ToolError(ExitCode::AdapterNotFound,
                        fmt::format("no adapter found (ports: {})", PortList(machine_->Config())));
    }
    std::string why = port_->RegistrationProblem();
    if (why.empty()) {
        why = fmt::format("HwFindAdapter returned {}, initialize status 0x{:08X}", *found,
                          static_cast<uint32_t>(port_->InitializeStatus().value_or(0)));
    }
    throw ToolError(ExitCode::Internal, "the port driver did not start the driver: " + why);
}

void Session::RequirePresent(uint8_t target) const
{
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

void Session::Flush()
{
    try {
        machine_->Flush();
    } catch (const std::exception& error) {
        throw ToolError(ExitCode::FileError, fmt::format("writing the images back: {}", error.what()));
    }
}

}  // namespace orvane::tools
