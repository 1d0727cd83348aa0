/*
 * Works out which SCSI id the adapter takes from the driver's option string and refuses a machine
 * that has a device there. The id comes from running the driver's own defaults and parser on a
 * scratch device extension, so no machine has to be started for it.
 */
#include "tools/adapter_id.h"

#include <fmt/format.h>

#include "frame/options.h"
#include "frame/port_routines.h"
#include "tools/exit_codes.h"

namespace orvane::tools {
namespace {

const char* DeviceName(sim::DeviceKind kind)
{
    switch (kind) {
    case sim::DeviceKind::Disk:
        return "a disk";
    case sim::DeviceKind::Cdrom:
        return "a CD-ROM";
    case sim::DeviceKind::Scanner:
        return "the scanner";
    case sim::DeviceKind::Scripted:
        return "a scripted target";
    case sim::DeviceKind::Iscsi:
        return "an iSCSI target";
    case sim::DeviceKind::None:
        break;
    }
    return "nothing";
}

}  // namespace

uint8_t AdapterIdFromOptions(const std::optional<std::string>& options)
{
    HW_DEVICE_EXTENSION adapter{};
    ApplyAdapterDefaults(&adapter);
    // Must follow the defaults, which would otherwise overwrite what the options chose. Without
    // options the parser gets a null pointer.
    ParseOptionString(&adapter, options ? options->c_str() : nullptr);
    return adapter.InitiatorId;
}

void RefuseDeviceOnAdapterId(const sim::MachineConfig& machine, const std::optional<std::string>& options)
{
    const uint8_t id = AdapterIdFromOptions(options);
    // The adapter's id serves directly as the index into the configured targets.
    const sim::DeviceKind kind = machine.targets[id].kind;
    if (kind == sim::DeviceKind::None) {
        return;
    }
    throw ToolError(ExitCode::Usage,
                    fmt::format("id {} is the adapter's own ({}), but the machine has {} there; "
                                "give --target {}=none or another id",
                                id, options ? "--options " + *options : "the default", DeviceName(kind), id));
}

}  // namespace orvane::tools
