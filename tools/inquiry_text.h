// Standard INQUIRY data decoded as sg_inq prints it.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "host/bus_scan.h"

namespace orvane::tools {

// Short names as lsscsi uses them: "disk", "cd/dvd", "scanner"...
std::string DeviceTypeName(uint8_t deviceType);

// What the VERSION byte claims: "SPC-3", "SCSI-2", "no conformance
// claimed", the fields of a value from before SPC, or "reserved".
std::string VersionName(uint8_t version);

// Every field of the standard data, one per line, ending in '\n'.
std::string InquiryText(const host::InquiryData& data);

nlohmann::json InquiryJson(const host::InquiryData& data);

}  // namespace orvane::tools
