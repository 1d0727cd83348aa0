#include "sim/machine/machine_config.h"

namespace orvane::sim {

DeviceTiming DefaultTiming(DeviceKind kind) {
    DeviceTiming t;
    switch (kind) {
    case DeviceKind::Disk:
    case DeviceKind::Cdrom:
        t.blockLatencyNs = 50'000;
        break;
    case DeviceKind::Scanner:
        t.byteDelayNs = 8'000;  // slower than any block read of the link
        break;
    default:
        break;
    }
    return t;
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
