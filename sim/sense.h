// Fixed-format sense data and the sense keys and additional sense codes the
// devices report.
#pragma once

#include <cstdint>
#include <vector>

namespace orvane::sim {

namespace sense_key {
constexpr uint8_t kNoSense = 0x0;
constexpr uint8_t kNotReady = 0x2;
constexpr uint8_t kMediumError = 0x3;
constexpr uint8_t kIllegalRequest = 0x5;
constexpr uint8_t kUnitAttention = 0x6;
constexpr uint8_t kDataProtect = 0x7;
constexpr uint8_t kMiscompare = 0xE;
}  // namespace sense_key

namespace asc {
constexpr uint8_t kWriteError = 0x0C;
constexpr uint8_t kUnrecoveredReadError = 0x11;
constexpr uint8_t kParameterListLength = 0x1A;
constexpr uint8_t kMiscompare = 0x1D;
constexpr uint8_t kInvalidOpcode = 0x20;
constexpr uint8_t kLbaOutOfRange = 0x21;
constexpr uint8_t kInvalidFieldInCdb = 0x24;
constexpr uint8_t kLunNotSupported = 0x25;
constexpr uint8_t kInvalidFieldInParameters = 0x26;
constexpr uint8_t kWriteProtected = 0x27;
constexpr uint8_t kPowerOnOrReset = 0x29;
constexpr uint8_t kCommandSequence = 0x2C;
}  // namespace asc

namespace scsi_status {
constexpr uint8_t kGood = 0x00;
constexpr uint8_t kCheckCondition = 0x02;
}  // namespace scsi_status

struct Sense {
    uint8_t key = sense_key::kNoSense;
    uint8_t code = 0;
    uint8_t qualifier = 0;

    // The 18 bytes of fixed-format sense data.
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> b(18, 0);
        b[0] = 0x70;  // current error, fixed format
        b[2] = key;
        b[7] = 10;    // additional sense length
        b[12] = code;
        b[13] = qualifier;
        return b;
    }
};

}  // namespace orvane::sim
