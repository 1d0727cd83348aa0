// The adapter's own SCSI id, known before the machine starts: a device
// configured there would answer every selection the adapter makes, with the
// target's own answer or instead of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/machine/machine_config.h"

namespace orvane::tools {

// The id the driver gives itself: its default, or the option string's /i,
// read by the driver's own option parser.
uint8_t AdapterIdFromOptions(const std::optional<std::string>& options);

// Throws ToolError (usage) when the machine has a device at that id.
void RefuseDeviceOnAdapterId(const sim::MachineConfig& machine,
                             const std::optional<std::string>& options);

}  // namespace orvane::tools
