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
constexpr uint8_t kNotReady = 0x04;  // LOGICAL UNIT NOT READY, qualified below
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
constexpr uint8_t kMediumChanged = 0x28;  // NOT READY TO READY TRANSITION, MEDIUM MAY HAVE CHANGED
constexpr uint8_t kCommandSequence = 0x2C;
constexpr uint8_t kSavingNotSupported = 0x39;
constexpr uint8_t kMediumNotPresent = 0x3A;
}  // namespace asc

// Qualifiers of LOGICAL UNIT NOT READY.
namespace ascq {
constexpr uint8_t kBecomingReady = 0x01;
constexpr uint8_t kStartRequired = 0x02;  // INITIALIZING COMMAND REQUIRED
}  // namespace ascq

namespace scsi_status {
constexpr uint8_t kGood = 0x00;
constexpr uint8_t kCheckCondition = 0x02;
}  // namespace scsi_status

struct Sense {
    uint8_t key = sense_key::kNoSense;
    uint8_t code = 0;
    uint8_t qualifier = 0;
    // The information field holds something (a block address, a residue):
    // the VALID bit is set.
    bool valid = false;
    uint32_t information = 0;
    bool endOfMedium = false;  // EOM: the data ended before what was asked

    // The 18 bytes of fixed-format sense data.
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> b(18, 0);
        b[0] = static_cast<uint8_t>(0x70 | (valid ? 0x80 : 0));  // current error, fixed format
        b[2] = static_cast<uint8_t>(key | (endOfMedium ? 0x40 : 0));
        for (int i = 0; i < 4; ++i) b[3 + i] = static_cast<uint8_t>(information >> (24 - 8 * i));
        b[7] = 10;    // additional sense length
        b[12] = code;
        b[13] = qualifier;
        return b;
    }
};

}  // namespace orvane::sim
