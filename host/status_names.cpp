#include "host/status_names.h"

#include <fmt/format.h>

#include "platform/scsi_port_interface.h"

namespace orvane::host {
namespace {

struct Named {
    uint8_t value;
    const char* name;
};

#define ORVANE_NAMED(value) {value, #value}
constexpr Named kSrbStatuses[] = {
    ORVANE_NAMED(SRB_STATUS_PENDING),
    ORVANE_NAMED(SRB_STATUS_SUCCESS),
    ORVANE_NAMED(SRB_STATUS_ABORTED),
    ORVANE_NAMED(SRB_STATUS_ABORT_FAILED),
    ORVANE_NAMED(SRB_STATUS_ERROR),
    ORVANE_NAMED(SRB_STATUS_BUSY),
    ORVANE_NAMED(SRB_STATUS_INVALID_REQUEST),
    ORVANE_NAMED(SRB_STATUS_INVALID_PATH_ID),
    ORVANE_NAMED(SRB_STATUS_NO_DEVICE),
    ORVANE_NAMED(SRB_STATUS_TIMEOUT),
    ORVANE_NAMED(SRB_STATUS_SELECTION_TIMEOUT),
    ORVANE_NAMED(SRB_STATUS_COMMAND_TIMEOUT),
    ORVANE_NAMED(SRB_STATUS_MESSAGE_REJECTED),
    ORVANE_NAMED(SRB_STATUS_BUS_RESET),
    ORVANE_NAMED(SRB_STATUS_PARITY_ERROR),
    ORVANE_NAMED(SRB_STATUS_REQUEST_SENSE_FAILED),
    ORVANE_NAMED(SRB_STATUS_NO_HBA),
    ORVANE_NAMED(SRB_STATUS_DATA_OVERRUN),
    ORVANE_NAMED(SRB_STATUS_UNEXPECTED_BUS_FREE),
    ORVANE_NAMED(SRB_STATUS_PHASE_SEQUENCE_FAILURE),
    ORVANE_NAMED(SRB_STATUS_BAD_SRB_BLOCK_LENGTH),
    ORVANE_NAMED(SRB_STATUS_REQUEST_FLUSHED),
    ORVANE_NAMED(SRB_STATUS_INVALID_LUN),
    ORVANE_NAMED(SRB_STATUS_INVALID_TARGET_ID),
    ORVANE_NAMED(SRB_STATUS_BAD_FUNCTION),
    ORVANE_NAMED(SRB_STATUS_ERROR_RECOVERY),
    {kSrbStatusInternalError, "SRB_STATUS_INTERNAL_ERROR"},
};

// Error codes are 32 bits wide and are compared at full width, so they need an entry type other
// than the byte-sized one.
struct NamedCode {
    uint32_t value;
    const char* name;
};
constexpr NamedCode kErrorLogCodes[] = {
    ORVANE_NAMED(SP_BUS_PARITY_ERROR),
    ORVANE_NAMED(SP_UNEXPECTED_DISCONNECT),
    ORVANE_NAMED(SP_INVALID_RESELECTION),
    ORVANE_NAMED(SP_BUS_TIME_OUT),
    ORVANE_NAMED(SP_PROTOCOL_ERROR),
    ORVANE_NAMED(SP_INTERNAL_ADAPTER_ERROR),
    ORVANE_NAMED(SP_REQUEST_TIMEOUT),
    ORVANE_NAMED(SP_IRQ_NOT_RESPONDING),
    ORVANE_NAMED(SP_BAD_FW_WARNING),
    ORVANE_NAMED(SP_BAD_FW_ERROR),
};
#undef ORVANE_NAMED

}  // namespace

std::string SrbStatusName(uint8_t srbStatus) {
    const uint8_t value = SrbStatusValue(srbStatus);
    // The unknown text is the starting value, replaced on a match, so that the flag names below
    // can be appended in either case.
    std::string name = fmt::format("unknown SRB status 0x{:02X}", value);
    for (const auto& entry : kSrbStatuses) {
        if (entry.value == value) {
            name = entry.name;
        }
    }
    // The flags are tested on the whole byte, since value has lost them. For 0xC4 the value is
    // 0x04, and its name is followed by both flag names.
    if ((srbStatus & kSrbStatusQueueFrozen) != 0) {
        name += " | SRB_STATUS_QUEUE_FROZEN";
    }
    if ((srbStatus & kSrbStatusAutoSenseValid) != 0) {
        name += " | SRB_STATUS_AUTOSENSE_VALID";
    }
    return name;
}

std::string ErrorLogCodeName(uint32_t errorCode) {
    for (const auto& entry : kErrorLogCodes) {
        if (entry.value == errorCode) {
            return entry.name;
        }
    }
    // Four digits are the least shown, not the most: 0x12 gives 0x0012, and a longer code is
    // printed in full.
    return fmt::format("error code 0x{:04X}", errorCode);
}

}  // namespace orvane::host
