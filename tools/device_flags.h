// -t ID and -l LUN: the SCSI id and logical unit a verb talks to.
#pragma once

#include <cstdint>

#include <CLI/CLI.hpp>

namespace orvane::tools {

struct DeviceAddress {
    uint8_t id = 0;
    uint8_t lun = 0;
};

// -t is required; -l (LUN 0 unless given) only where withLun.
void AddDeviceFlags(CLI::App& verb, DeviceAddress& address, bool withLun);

}  // namespace orvane::tools
