// The SCSI-2 operation codes the simulated targets answer, in one place so
// that every device means the same command by the same name. Device-type
// specific codes that reuse these values (the scanner's SCAN is START STOP
// UNIT's code) stay with their device.
#pragma once

#include <cstdint>

namespace orvane::sim::op {

constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kRequestSense = 0x03;
constexpr uint8_t kRead6 = 0x08;
constexpr uint8_t kWrite6 = 0x0A;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kModeSense6 = 0x1A;
constexpr uint8_t kStartStopUnit = 0x1B;
constexpr uint8_t kReadCapacity10 = 0x25;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kVerify10 = 0x2F;
constexpr uint8_t kSynchronizeCache10 = 0x35;
constexpr uint8_t kWriteBuffer = 0x3B;
constexpr uint8_t kReadBuffer = 0x3C;
constexpr uint8_t kReadToc = 0x43;

}  // namespace orvane::sim::op
