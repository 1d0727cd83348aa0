#include "sim/machine/machine_config.h"

#include "sim/devices/device_kinds.h"

namespace orvane::sim {

DeviceTiming DefaultTiming(DeviceKind kind) {
    return DeviceKindOf(kind).timing;
}

MachineConfig DefaultMachineConfig() {
    MachineConfig config;
    config.ports.push_back(PortConfig{.base = 0x378, .kind = PortKind::Epp, .adapter = true});
    config.targets[0] = DeviceConfig{.kind = DeviceKind::Disk, .timing = DefaultTiming(DeviceKind::Disk)};
    config.targets[3] = DeviceConfig{.kind = DeviceKind::Cdrom, .timing = DefaultTiming(DeviceKind::Cdrom)};
    config.targets[5] =
        DeviceConfig{.kind = DeviceKind::Scanner, .timing = DefaultTiming(DeviceKind::Scanner)};
    return config;
}

}  // namespace orvane::sim
