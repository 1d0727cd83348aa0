/*
 * Decodes fixed-format SCSI sense bytes into a Sense and words it for people or for JSON.
 * ParseSense does the length and format checks; the functions after it work on the decoded values
 * alone. DescribeSense and SenseToJson both take their wording from SenseKeyName and
 * AdditionalSenseText, so a changed table entry shows up in both outputs.
 */
#include "tools/sense.h"

#include <array>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orvane::tools {
namespace {

// Indexed directly by the sense key, so the order matters. The null in slot 0xF sends that key to
// the reserved wording in SenseKeyName.
constexpr std::array<const char*, 16> kSenseKeys = {
    "NO SENSE",        "RECOVERED ERROR", "NOT READY",      "MEDIUM ERROR",
    "HARDWARE ERROR",  "ILLEGAL REQUEST", "UNIT ATTENTION", "DATA PROTECT",
    "BLANK CHECK",     "VENDOR SPECIFIC", "COPY ABORTED",   "ABORTED COMMAND",
    "EQUAL",           "VOLUME OVERFLOW", "MISCOMPARE",     nullptr,
};

// One table row; a text applies only when both code and qualifier match.
struct AdditionalSense {
    uint8_t asc;
    uint8_t ascq;
    const char* text;
};

// The codes the targets on this bus report, and the common ones a user of
// SCSI-2 disks, CD-ROMs and scanners meets.
constexpr AdditionalSense kAdditionalSense[] = {
    {0x00, 0x00, "NO ADDITIONAL SENSE INFORMATION"},
    {0x04, 0x00, "LOGICAL UNIT NOT READY, CAUSE NOT REPORTABLE"},
    {0x04, 0x01, "LOGICAL UNIT IS IN PROCESS OF BECOMING READY"},
    {0x04, 0x02, "LOGICAL UNIT NOT READY, INITIALIZING COMMAND REQUIRED"},
    {0x05, 0x00, "LOGICAL UNIT DOES NOT RESPOND TO SELECTION"},
    {0x08, 0x00, "LOGICAL UNIT COMMUNICATION FAILURE"},
    {0x0C, 0x00, "WRITE ERROR"},
    {0x11, 0x00, "UNRECOVERED READ ERROR"},
    {0x1A, 0x00, "PARAMETER LIST LENGTH ERROR"},
    {0x20, 0x00, "INVALID COMMAND OPERATION CODE"},
    {0x21, 0x00, "LOGICAL BLOCK ADDRESS OUT OF RANGE"},
    {0x24, 0x00, "INVALID FIELD IN CDB"},
    {0x25, 0x00, "LOGICAL UNIT NOT SUPPORTED"},
    {0x26, 0x00, "INVALID FIELD IN PARAMETER LIST"},
    {0x27, 0x00, "WRITE PROTECTED"},
    {0x28, 0x00, "NOT READY TO READY TRANSITION, MEDIUM MAY HAVE CHANGED"},
    {0x29, 0x00, "POWER ON, RESET, OR BUS DEVICE RESET OCCURRED"},
    {0x2C, 0x00, "COMMAND SEQUENCE ERROR"},
    {0x30, 0x00, "INCOMPATIBLE MEDIUM INSTALLED"},
    {0x3A, 0x00, "MEDIUM NOT PRESENT"},
    {0x3D, 0x00, "INVALID BITS IN IDENTIFY MESSAGE"},
    {0x43, 0x00, "MESSAGE ERROR"},
    {0x44, 0x00, "INTERNAL TARGET FAILURE"},
    {0x45, 0x00, "SELECT OR RESELECT FAILURE"},
    {0x47, 0x00, "SCSI PARITY ERROR"},
    {0x48, 0x00, "INITIATOR DETECTED ERROR MESSAGE RECEIVED"},
    {0x49, 0x00, "INVALID MESSAGE ERROR"},
    {0x4E, 0x00, "OVERLAPPED COMMANDS ATTEMPTED"},
    {0x53, 0x02, "MEDIUM REMOVAL PREVENTED"},
    {0x64, 0x00, "ILLEGAL MODE FOR THIS TRACK"},
};

// Fixed format keeps the additional sense code at byte 12 and its
// qualifier at byte 13; a target may stop short after the key.
constexpr size_t kKeyByte = 2;
constexpr size_t kInformationByte = 3;
constexpr size_t kAscByte = 12;
constexpr size_t kAscqByte = 13;
constexpr uint8_t kValidBit = 0x80;

}  // namespace

std::optional<Sense> ParseSense(std::span<const uint8_t> bytes)
{
    // The key byte is the least that makes sense data usable, so three bytes are enough; fields
    // beyond the end keep their defaults.
    if (bytes.size() <= kKeyByte) {
        return std::nullopt;
    }
    // The top bit is the valid flag for the information field, not part of the code, so a first
    // byte of 0xF0 counts as 0x70.
    const uint8_t response = bytes[0] & 0x7F;
    if (response != 0x70 && response != 0x71) {
        return std::nullopt;
    }
    Sense sense;
    sense.responseCode = response;
    // The key shares its byte with three flags: 0x25 means key 5, ILLEGAL REQUEST, with
    // incorrectLength set.
    sense.key = bytes[kKeyByte] & 0x0F;
    sense.filemark = (bytes[kKeyByte] & 0x80) != 0;
    sense.endOfMedium = (bytes[kKeyByte] & 0x40) != 0;
    sense.incorrectLength = (bytes[kKeyByte] & 0x20) != 0;
    // All four bytes must be there, so at least 7 in total. They are big-endian: 00 00 10 00 gives
    // 0x00001000. Otherwise information stays empty, which differs from a reported zero.
    if ((bytes[0] & kValidBit) != 0 && bytes.size() >= kInformationByte + 4) {
        sense.information = (uint32_t{bytes[3]} << 24) | (uint32_t{bytes[4]} << 16) |
                            (uint32_t{bytes[5]} << 8) | uint32_t{bytes[6]};
    }
    // A target that stops before this byte leaves asc and ascq at 0, which is then worded as NO
    // ADDITIONAL SENSE INFORMATION.
    if (bytes.size() > kAscByte) {
        sense.asc = bytes[kAscByte];
    }
    if (bytes.size() > kAscqByte) {
        sense.ascq = bytes[kAscqByte];
    }
    return sense;
}

std::string SenseKeyName(uint8_t key)
{
    // The bounds check matters because callers may pass any byte, not just the four-bit keys
    // ParseSense produces.
    const char* name = key < kSenseKeys.size() ? kSenseKeys[key] : nullptr;
    return name != nullptr ? name : fmt::format("reserved sense key 0x{:X}", key);
}

std::string AdditionalSenseText(uint8_t asc, uint8_t ascq)
{
    for (const auto& entry : kAdditionalSense) {
        if (entry.asc == asc && entry.ascq == ascq) {
            return entry.text;
        }
    }
    // Consulted only after the table, so an entry added there for a code in the vendor range would
    // win. Either byte at 0x80 or above is enough: asc 0x04 with ascq 0x80 is vendor specific.
    if (asc >= 0x80 || ascq >= 0x80) {
        return fmt::format("vendor specific code asc 0x{:02X}, ascq 0x{:02X}", asc, ascq);
    }
    return fmt::format("unknown code asc 0x{:02X}, ascq 0x{:02X}", asc, ascq);
}

std::string DescribeSense(const Sense& sense)
{
    std::string line = fmt::format("{}: {} (asc 0x{:02X}, ascq 0x{:02X})", SenseKeyName(sense.key),
                                   AdditionalSenseText(sense.asc, sense.ascq), sense.asc,
                                   sense.ascq);
    if (sense.information) {
        line += fmt::format(", information 0x{:08X}", *sense.information);
    }
    // Deferred sense concerns an earlier command rather than the one that has just ended, so the
    // line has to say so.
    if (sense.responseCode == 0x71) {
        line += ", deferred";
    }
    return line;
}

nlohmann::json SenseToJson(const Sense& sense)
{
    nlohmann::json out = {
        {"key", sense.key},
        {"key_name", SenseKeyName(sense.key)},
        {"asc", sense.asc},
        {"ascq", sense.ascq},
        {"text", AdditionalSenseText(sense.asc, sense.ascq)},
        {"deferred", sense.responseCode == 0x71},
    };
    // The key is left out when there is no information value, so readers must not expect it.
    if (sense.information) {
        out["information"] = *sense.information;
    }
    return out;
}

}  // namespace orvane::tools
