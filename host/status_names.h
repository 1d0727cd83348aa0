// The SRB status values a miniport reports: the flag bits and status values
// the class side acts on, and the names a user reads in the command's
// output.
#pragma once

#include <cstdint>
#include <string>

namespace orvane::host {

// The port driver's flag bits above the SRB status value proper.
inline constexpr uint8_t kSrbStatusQueueFrozen = 0x40;
inline constexpr uint8_t kSrbStatusAutoSenseValid = 0x80;

// A status value of its own (the port driver's, for a request it could not
// even hand over), though it lies above the low six bits.
inline constexpr uint8_t kSrbStatusInternalError = 0x30;

// The status value proper, without the flag bits.
inline constexpr uint8_t SrbStatusValue(uint8_t srbStatus) {
    return srbStatus & static_cast<uint8_t>(~(kSrbStatusQueueFrozen | kSrbStatusAutoSenseValid));
}

// "SRB_STATUS_SELECTION_TIMEOUT"; the auto-sense and queue-frozen bits of
// the SRB status byte are named after it when set.
std::string SrbStatusName(uint8_t srbStatus);

// "SP_BUS_TIME_OUT" for the error codes of the driver's error-log entries.
std::string ErrorLogCodeName(uint32_t errorCode);

}  // namespace orvane::host
