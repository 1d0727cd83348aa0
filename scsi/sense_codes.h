// Sense keys and additional sense codes with their qualifiers, and the
// words a user reads for them.
#pragma once

#include <cstdint>
#include <string>

namespace orvane::scsi {

namespace sense_key {
constexpr uint8_t kNoSense = 0x0;
constexpr uint8_t kRecoveredError = 0x1;
constexpr uint8_t kNotReady = 0x2;
constexpr uint8_t kMediumError = 0x3;
constexpr uint8_t kHardwareError = 0x4;
constexpr uint8_t kIllegalRequest = 0x5;
constexpr uint8_t kUnitAttention = 0x6;
constexpr uint8_t kDataProtect = 0x7;
constexpr uint8_t kBlankCheck = 0x8;
constexpr uint8_t kVendorSpecific = 0x9;
constexpr uint8_t kCopyAborted = 0xA;
constexpr uint8_t kAbortedCommand = 0xB;
constexpr uint8_t kEqual = 0xC;
constexpr uint8_t kVolumeOverflow = 0xD;
constexpr uint8_t kMiscompare = 0xE;
}  // namespace sense_key

// Additional sense codes; a qualifier of 0 unless ascq names another.
namespace asc {
constexpr uint8_t kNoAdditionalSense = 0x00;
constexpr uint8_t kNotReady = 0x04;  // LOGICAL UNIT NOT READY, qualified below
constexpr uint8_t kLogicalUnitCommunication = 0x08;  // qualified below
constexpr uint8_t kWriteError = 0x0C;
constexpr uint8_t kUnrecoveredReadError = 0x11;
constexpr uint8_t kParameterListLength = 0x1A;
constexpr uint8_t kMiscompare = 0x1D;  // MISCOMPARE DURING VERIFY OPERATION
constexpr uint8_t kInvalidOpcode = 0x20;
constexpr uint8_t kLbaOutOfRange = 0x21;
constexpr uint8_t kInvalidFieldInCdb = 0x24;
constexpr uint8_t kLunNotSupported = 0x25;
constexpr uint8_t kInvalidFieldInParameters = 0x26;
constexpr uint8_t kWriteProtected = 0x27;
constexpr uint8_t kMediumChanged = 0x28;  // NOT READY TO READY TRANSITION, MEDIUM MAY HAVE CHANGED
constexpr uint8_t kPowerOnOrReset = 0x29;
constexpr uint8_t kCommandSequence = 0x2C;
constexpr uint8_t kSavingNotSupported = 0x39;
constexpr uint8_t kMediumNotPresent = 0x3A;
}  // namespace asc

namespace ascq {
// Of LOGICAL UNIT NOT READY.
constexpr uint8_t kBecomingReady = 0x01;
constexpr uint8_t kStartRequired = 0x02;  // INITIALIZING COMMAND REQUIRED
// Of LOGICAL UNIT COMMUNICATION.
constexpr uint8_t kCommunicationFailure = 0x00;
constexpr uint8_t kCommunicationTimeOut = 0x01;
}  // namespace ascq

// "ILLEGAL REQUEST", or "reserved sense key 0xF" for keys without a name.
std::string SenseKeyName(uint8_t key);

// "LOGICAL BLOCK ADDRESS OUT OF RANGE"; codes without a name in hex, as
// vendor specific from 0x80 up and unknown below.
std::string AdditionalSenseText(uint8_t asc, uint8_t ascq);

}  // namespace orvane::scsi
