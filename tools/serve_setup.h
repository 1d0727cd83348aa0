// What `orvane serve` hands the nbdkit plugin: the machine, the device and
// where the report goes, as a JSON file.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tools/device_flags.h"
#include "tools/machine_flags.h"

namespace orvane::nbd {

// What `orvane serve` hands the plugin, in a file only its user can read
// (an iSCSI URL in a target flag may carry a password, which must not show
// in the process list).
struct ServeSetup {
    tools::MachineFlags machine;
    tools::DeviceAddress address;
    bool readOnly = false;
    std::string reportPath;  // where the run's report goes when the plugin unloads
};

ServeSetup SetupFromJson(const nlohmann::json& doc);
nlohmann::json SetupToJson(const ServeSetup& setup);

}  // namespace orvane::nbd
