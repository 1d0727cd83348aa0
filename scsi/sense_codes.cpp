#include "scsi/sense_codes.h"

#include <array>

#include <fmt/format.h>

namespace orvane::scsi {
namespace {

constexpr std::array<const char*, 16> kSenseKeys = {
    "NO SENSE",        "RECOVERED ERROR", "NOT READY",      "MEDIUM ERROR",
    "HARDWARE ERROR",  "ILLEGAL REQUEST", "UNIT ATTENTION", "DATA PROTECT",
    "BLANK CHECK",     "VENDOR SPECIFIC", "COPY ABORTED",   "ABORTED COMMAND",
    "EQUAL",           "VOLUME OVERFLOW", "MISCOMPARE",     nullptr,
};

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
    {0x08, 0x01, "LOGICAL UNIT COMMUNICATION TIME-OUT"},
    {0x0C, 0x00, "WRITE ERROR"},
    {0x11, 0x00, "UNRECOVERED READ ERROR"},
    {0x1A, 0x00, "PARAMETER LIST LENGTH ERROR"},
    {0x1D, 0x00, "MISCOMPARE DURING VERIFY OPERATION"},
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
    {0x39, 0x00, "SAVING PARAMETERS NOT SUPPORTED"},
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

constexpr uint8_t kFirstVendorSpecific = 0x80;

}  // namespace

std::string SenseKeyName(uint8_t key) {
    const char* name = key < kSenseKeys.size() ? kSenseKeys[key] : nullptr;
    return name != nullptr ? name : fmt::format("reserved sense key 0x{:X}", key);
}

std::string AdditionalSenseText(uint8_t asc, uint8_t ascq) {
    for (const auto& entry : kAdditionalSense) {
        if (entry.asc == asc && entry.ascq == ascq) return entry.text;
    }
    if (asc >= kFirstVendorSpecific || ascq >= kFirstVendorSpecific) {
        return fmt::format("vendor specific code asc 0x{:02X}, ascq 0x{:02X}", asc, ascq);
    }
    return fmt::format("unknown code asc 0x{:02X}, ascq 0x{:02X}", asc, ascq);
}

}  // namespace orvane::scsi
