// Decoded sense data as the command's JSON output carries it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "scsi/sense.h"

namespace orvane::tools {

nlohmann::json SenseToJson(const scsi::Sense& sense);

}  // namespace orvane::tools
