#include "tools/command_outcome.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "host/sense.h"
#include "host/status_names.h"
#include "scsi/sense.h"
#include "scsi/status.h"
#include "tools/sense_json.h"
#include "tools/text_format.h"

namespace orvane::tools {
namespace {

std::optional<scsi::Sense> Decoded(const std::optional<host::SenseData>& data) {
    if (!data) {
        return std::nullopt;
    }
    return scsi::Sense::Parse(data->bytes);
}

}  // namespace

namespace {

// The sense key and code, classed as sg3_utils classes them.
ExitCode SenseCode(const host::SenseData& sense) {
    switch (sense.key) {
    case scsi::sense_key::kNoSense:
        return ExitCode::NoSense;
    case scsi::sense_key::kRecoveredError:
        return ExitCode::RecoveredError;
    case scsi::sense_key::kNotReady:
        return ExitCode::NotReady;
    case scsi::sense_key::kMediumError:
    case scsi::sense_key::kHardwareError:
    case scsi::sense_key::kBlankCheck:
        return ExitCode::MediumError;
    case scsi::sense_key::kIllegalRequest:
        if (sense.asc == scsi::asc::kInvalidOpcode) {
            return ExitCode::InvalidOpcode;
        }
        return sense.asc == scsi::asc::kLbaOutOfRange ? ExitCode::LbaOutOfRange
                                                      : ExitCode::IllegalRequest;
    case scsi::sense_key::kUnitAttention:
        return ExitCode::UnitAttention;
    case scsi::sense_key::kDataProtect:
        return ExitCode::DataProtect;
    case scsi::sense_key::kCopyAborted:
        return ExitCode::CopyAborted;
    case scsi::sense_key::kAbortedCommand:
        return ExitCode::AbortedCommand;
    case scsi::sense_key::kMiscompare:
        return ExitCode::Miscompare;
    default:
        return ExitCode::OtherSense;
    }
}

ExitCode StatusCode(const host::CommandResult& result) {
    switch (result.scsiStatus) {
    case scsi::status::kCheckCondition:
        return result.sense ? SenseCode(*result.sense) : ExitCode::ScsiError;
    case scsi::status::kConditionMet:
        return ExitCode::ConditionMet;
    case scsi::status::kBusy:
        return ExitCode::Busy;
    case scsi::status::kReservationConflict:
        return ExitCode::ReservationConflict;
    case scsi::status::kQueueFull:
        return ExitCode::TaskSetFull;
    case scsi::status::kAcaActive:
        return ExitCode::AcaActive;
    case scsi::status::kTaskAborted:
        return ExitCode::TaskAborted;
    default:
        return ExitCode::ScsiError;
    }
}

}  // namespace

bool HadStatusPhase(const host::CommandResult& result) {
    switch (host::SrbStatusValue(result.srbStatus)) {
    case SRB_STATUS_PENDING:
    case SRB_STATUS_SELECTION_TIMEOUT:
    case SRB_STATUS_NO_DEVICE:
    case SRB_STATUS_INVALID_TARGET_ID:
    case SRB_STATUS_INVALID_LUN:
    case SRB_STATUS_INVALID_PATH_ID:
    case SRB_STATUS_INVALID_REQUEST:
    case SRB_STATUS_BAD_FUNCTION:
    case SRB_STATUS_BAD_SRB_BLOCK_LENGTH:
    case SRB_STATUS_NO_HBA:
        return false;
    default:
        return true;
    }
}

bool ShortTransfer(const host::CommandResult& result) {
    return (host::SrbStatusValue(result.srbStatus)) == SRB_STATUS_DATA_OVERRUN &&
           result.scsiStatus == scsi::status::kGood;
}

ExitCode OutcomeCode(const host::CommandResult& result) {
    switch (host::SrbStatusValue(result.srbStatus)) {
    case SRB_STATUS_SUCCESS:
        return ExitCode::Success;
    case SRB_STATUS_SELECTION_TIMEOUT:
    case SRB_STATUS_NO_DEVICE:
    case SRB_STATUS_INVALID_TARGET_ID:
    case SRB_STATUS_INVALID_LUN:
        return ExitCode::DeviceNotPresent;
    case SRB_STATUS_NO_HBA:
        return ExitCode::AdapterNotFound;
    case SRB_STATUS_TIMEOUT:
    case SRB_STATUS_COMMAND_TIMEOUT:
        return ExitCode::Timeout;
    default:
        return result.scsiStatus != scsi::status::kGood ? StatusCode(result) : ExitCode::ScsiError;
    }
}

std::optional<uint64_t> FailedBlock(const host::CommandResult& result) {
    if (result.Ok() || result.scsiStatus != scsi::status::kCheckCondition || !result.sense ||
        SenseCode(*result.sense) != ExitCode::MediumError) {
        return std::nullopt;
    }
    const auto sense = Decoded(result.sense);
    if (!sense || !sense->information) {
        return std::nullopt;
    }
    return *sense->information;
}

ExitCode BlockOutcomeCode(const host::CommandResult& result) {
    return FailedBlock(result) ? ExitCode::MediumErrorAt : OutcomeCode(result);
}

std::string DescribeOutcome(const host::CommandResult& result) {
    if (result.scsiStatus != scsi::status::kGood) {
        std::string text = scsi::StatusText(result.scsiStatus);
        if (const auto sense = Decoded(result.sense)) {
            text += ", " + scsi::DescribeSense(*sense);
        } else if (result.scsiStatus == scsi::status::kCheckCondition) {
            text += ", no sense data";
        }
        return text;
    }
    return host::SrbStatusName(result.srbStatus);
}

std::string OutcomeText(const host::CommandResult& result, bool withSense) {
    std::string text =
        fmt::format("SRB status: {}\nSCSI status: {}\n", host::SrbStatusName(result.srbStatus),
                    HadStatusPhase(result) ? scsi::StatusText(result.scsiStatus)
                                           : std::string("none (no status phase)"));
    // The UNIT ATTENTION retried past is sense too.
    if (!withSense) {
        return text;
    }
    if (result.sense) {
        const auto sense = Decoded(result.sense);
        text += fmt::format("Sense: {}\n",
                            sense ? scsi::DescribeSense(*sense) : "not fixed-format sense data");
        text += "Sense data:\n" + HexDump(result.sense->bytes);
    } else if (result.scsiStatus == scsi::status::kCheckCondition) {
        text += "Sense: REQUEST SENSE failed\n";
    }
    if (const auto attention = Decoded(result.unitAttention)) {
        text += fmt::format("Retried after: {}\n", scsi::DescribeSense(*attention));
    }
    return text;
}

nlohmann::json OutcomeJson(const host::CommandResult& result) {
    nlohmann::json out = {
        {"srb_status", result.srbStatus},
        {"srb_status_name", host::SrbStatusName(result.srbStatus)},
        {"scsi_status", nullptr},
        {"scsi_status_name", nullptr},
        {"bytes", result.bytes},
    };
    if (HadStatusPhase(result)) {
        out["scsi_status"] = result.scsiStatus;
        out["scsi_status_name"] = scsi::StatusText(result.scsiStatus);
    }
    if (result.sense) {
        out["sense_bytes"] = HexString(result.sense->bytes);
        if (const auto sense = Decoded(result.sense)) {
            out["sense"] = SenseToJson(*sense);
        }
    }
    if (const auto attention = Decoded(result.unitAttention)) {
        out["retried_after"] = SenseToJson(*attention);
    }
    return out;
}

void RequireSuccess(const host::CommandResult& result, const std::string& what) {
    const ExitCode code = OutcomeCode(result);
    if (code != ExitCode::Success) {
        throw ToolError(code, fmt::format("{} failed: {}", what, DescribeOutcome(result)));
    }
}

}  // namespace orvane::tools
