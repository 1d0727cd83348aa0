// SCSI-2 operation codes, by the name the standard gives them. Device-type
// command sets that read a code differently (a scanner's SCAN is START STOP
// UNIT's code) have their own constant for it beside the direct-access one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::scsi {

namespace op {
constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kRezeroUnit = 0x01;
constexpr uint8_t kRequestSense = 0x03;
constexpr uint8_t kFormatUnit = 0x04;
constexpr uint8_t kRead6 = 0x08;
constexpr uint8_t kWrite6 = 0x0A;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kModeSelect6 = 0x15;
constexpr uint8_t kModeSense6 = 0x1A;
constexpr uint8_t kStartStopUnit = 0x1B;
constexpr uint8_t kSendDiagnostic = 0x1D;
constexpr uint8_t kPreventAllowMediumRemoval = 0x1E;
constexpr uint8_t kReadCapacity10 = 0x25;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kVerify10 = 0x2F;
constexpr uint8_t kSynchronizeCache10 = 0x35;
constexpr uint8_t kWriteBuffer = 0x3B;
constexpr uint8_t kReadBuffer = 0x3C;
constexpr uint8_t kReadToc = 0x43;
constexpr uint8_t kModeSelect10 = 0x55;
constexpr uint8_t kModeSense10 = 0x5A;
constexpr uint8_t kReportLuns = 0xA0;
constexpr uint8_t kRead12 = 0xA8;
constexpr uint8_t kWrite12 = 0xAA;

// The scanner command set's readings of codes.
constexpr uint8_t kScan = 0x1B;
constexpr uint8_t kSetWindow = 0x24;
constexpr uint8_t kScannerRead = 0x28;
}  // namespace op

// The code's name, "START STOP UNIT / SCAN" where the command sets read it
// differently; empty when it has none here. Codes from 0xC0 up are vendor
// specific.
std::string_view OperationName(uint8_t opcode);

// The CDB length the opcode's group code gives: 6, 10 or 12 bytes; none for
// the reserved and vendor-specific groups, whose length only the device
// knows.
std::optional<uint8_t> CdbLength(uint8_t opcode);

}  // namespace orvane::scsi
