#include "scsi/opcodes.h"

namespace orvane::scsi {
namespace {

struct NamedOperation {
    uint8_t code;
    std::string_view name;
};

constexpr NamedOperation kOperations[] = {
    {op::kTestUnitReady, "TEST UNIT READY"},
    {op::kRezeroUnit, "REZERO UNIT"},
    {op::kRequestSense, "REQUEST SENSE"},
    {op::kFormatUnit, "FORMAT UNIT"},
    {op::kRead6, "READ(6)"},
    {op::kWrite6, "WRITE(6)"},
    {op::kInquiry, "INQUIRY"},
    {op::kModeSelect6, "MODE SELECT(6)"},
    {op::kModeSense6, "MODE SENSE(6)"},
    {op::kStartStopUnit, "START STOP UNIT / SCAN"},
    {op::kSendDiagnostic, "SEND DIAGNOSTIC"},
    {op::kPreventAllowMediumRemoval, "PREVENT ALLOW MEDIUM REMOVAL"},
    {op::kSetWindow, "SET WINDOW"},
    {op::kReadCapacity10, "READ CAPACITY(10)"},
    {op::kRead10, "READ(10)"},
    {op::kWrite10, "WRITE(10)"},
    {op::kVerify10, "VERIFY(10)"},
    {op::kSynchronizeCache10, "SYNCHRONIZE CACHE(10)"},
    {op::kWriteBuffer, "WRITE BUFFER"},
    {op::kReadBuffer, "READ BUFFER"},
    {op::kReadToc, "READ TOC"},
    {op::kModeSelect10, "MODE SELECT(10)"},
    {op::kModeSense10, "MODE SENSE(10)"},
    {op::kReportLuns, "REPORT LUNS"},
    {op::kRead12, "READ(12)"},
    {op::kWrite12, "WRITE(12)"},
};

constexpr uint8_t kFirstVendorSpecific = 0xC0;

}  // namespace

std::string_view OperationName(uint8_t opcode) {
    for (const auto& entry : kOperations) {
        if (entry.code == opcode) return entry.name;
    }
    return opcode >= kFirstVendorSpecific ? "vendor specific" : "";
}

std::optional<uint8_t> CdbLength(uint8_t opcode) {
    switch (opcode >> 5) {
    case 0: return 6;
    case 1:
    case 2: return 10;
    case 5: return 12;
    default: return std::nullopt;
    }
}

}  // namespace orvane::scsi
