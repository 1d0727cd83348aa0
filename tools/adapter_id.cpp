#include "tools/adapter_id.h"

#include <fmt/format.h>

#include "frame/options.h"
#include "frame/port_routines.h"
#include "sim/devices/device_kinds.h"
#include "tools/exit_codes.h"

namespace orvane::tools {
uint8_t AdapterIdFromOptions(const std::optional<std::string>& options) {
    HW_DEVICE_EXTENSION adapter{};
    ApplyAdapterDefaults(&adapter);
    ParseOptionString(&adapter, options ? options->c_str() : nullptr);
    return adapter.InitiatorId;
}

void RefuseDeviceOnAdapterId(const sim::MachineConfig& machine,
                             const std::optional<std::string>& options) {
    const uint8_t id = AdapterIdFromOptions(options);
    const sim::DeviceKind kind = machine.targets[id].kind;
    if (kind == sim::DeviceKind::None) {
        return;
    }
    throw ToolError(ExitCode::Usage,
                    fmt::format("id {} is the adapter's own ({}), but the machine has {} there; "
                                "give --target {}=none or another id",
                                id, options ? "--options " + *options : "the default",
                                sim::DeviceKindOf(kind).described, id));
}

}  // namespace orvane::tools
