// Small machines for the tests: one port of a given kind with the adapter,
// and the devices a test names.
#pragma once

#include <memory>

#include "sim/machine/machine.h"

namespace orvane::sim::testing {

constexpr uint16_t kBase = 0x378;

inline MachineConfig OnePort(PortKind kind = PortKind::Epp) {
    MachineConfig c;
    c.ports.push_back(PortConfig{.base = kBase, .kind = kind, .adapter = true});
    return c;
}

inline DeviceConfig Scripted(std::vector<Script> scripts, DeviceTiming timing = {}) {
    return DeviceConfig{.kind = DeviceKind::Scripted, .timing = timing, .scripts = std::move(scripts)};
}

inline DeviceConfig Device(DeviceKind kind) {
    return DeviceConfig{.kind = kind, .timing = DefaultTiming(kind)};
}

}  // namespace orvane::sim::testing
