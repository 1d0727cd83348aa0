// The status byte a target returns at the end of a command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::scsi {

namespace status {
constexpr uint8_t kGood = 0x00;
constexpr uint8_t kCheckCondition = 0x02;
constexpr uint8_t kConditionMet = 0x04;
constexpr uint8_t kBusy = 0x08;
constexpr uint8_t kIntermediate = 0x10;
constexpr uint8_t kIntermediateConditionMet = 0x14;
constexpr uint8_t kReservationConflict = 0x18;
constexpr uint8_t kCommandTerminated = 0x22;
constexpr uint8_t kQueueFull = 0x28;  // TASK SET FULL to targets of today
// Statuses of targets of today (a real target reached over iSCSI).
constexpr uint8_t kAcaActive = 0x30;
constexpr uint8_t kTaskAborted = 0x40;
}  // namespace status

// "CHECK CONDITION"; empty for a value without a name.
std::string_view StatusName(uint8_t status);

// The name, or "unknown SCSI status 0x44".
std::string StatusText(uint8_t status);

}  // namespace orvane::scsi
