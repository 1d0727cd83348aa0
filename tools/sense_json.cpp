/*
 * Turns decoded sense data into a JSON object, with names and texts from the host helpers; the
 * information key appears only when the sense data has that field.
 */
#include "tools/sense_json.h"

#include <nlohmann/json.hpp>

namespace orvane::tools {

nlohmann::json SenseToJson(const host::Sense& sense)
{
    nlohmann::json out = {
        {"key", sense.key},
        {"key_name", host::SenseKeyName(sense.key)},
        {"asc", sense.asc},
        {"ascq", sense.ascq},
        {"text", host::AdditionalSenseText(sense.asc, sense.ascq)},
        {"deferred", sense.responseCode == 0x71},
    };
    if (sense.information) {
        out["information"] = *sense.information;
    }
    return out;
}

}  // namespace orvane::tools
