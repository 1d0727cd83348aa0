#include "tools/sense_json.h"

#include <nlohmann/json.hpp>

namespace orvane::tools {

nlohmann::json SenseToJson(const scsi::Sense& sense) {
    nlohmann::json out = {
        {"key", sense.key},
        {"key_name", scsi::SenseKeyName(sense.key)},
        {"asc", sense.asc},
        {"ascq", sense.ascq},
        {"text", scsi::AdditionalSenseText(sense.asc, sense.ascq)},
        {"deferred", sense.deferred},
    };
    if (sense.information) {
        out["information"] = *sense.information;
    }
    return out;
}

}  // namespace orvane::tools
