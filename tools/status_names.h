// Names of the SRB status values the driver reports and of the SCSI status
// bytes a target returns, as a user reads them in the command's output.
#pragma once

#include <cstdint>
#include <string>

namespace orvane::tools {

// "SRB_STATUS_SELECTION_TIMEOUT"; the auto-sense and queue-frozen bits of
// the SRB status byte are named after it when set.
std::string SrbStatusName(uint8_t srbStatus);

// "CHECK CONDITION"; unknown values in hex.
std::string ScsiStatusName(uint8_t scsiStatus);

// "SP_BUS_TIME_OUT" for the error codes of the driver's error-log entries.
std::string ErrorLogCodeName(uint32_t errorCode);

}  // namespace orvane::tools
