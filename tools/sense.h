// Fixed-format sense data (the REQUEST SENSE answer of a SCSI-2 target),
// decoded into the words a user reads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace orvane::tools {

struct Sense {
    uint8_t responseCode = 0;  // 0x70 current, 0x71 deferred
    uint8_t key = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    std::optional<uint32_t> information;  // only when the valid bit is set
    bool filemark = false;
    bool endOfMedium = false;
    bool incorrectLength = false;
};

// Nullopt when the bytes are too short or not fixed-format sense data.
std::optional<Sense> ParseSense(std::span<const uint8_t> bytes);

// "ILLEGAL REQUEST", or "reserved sense key 0xF" for keys without a name.
std::string SenseKeyName(uint8_t key);

// "LOGICAL BLOCK ADDRESS OUT OF RANGE", or the codes in hex when unknown.
std::string AdditionalSenseText(uint8_t asc, uint8_t ascq);

// One line: "ILLEGAL REQUEST: INVALID FIELD IN CDB (asc 0x24, ascq 0x00)".
std::string DescribeSense(const Sense& sense);

nlohmann::json SenseToJson(const Sense& sense);

}  // namespace orvane::tools
