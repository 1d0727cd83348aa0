#include "tools/command_outcome.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "host/sense.h"
#include "host/status_names.h"
#include "tools/sense_json.h"
#include "tools/text_format.h"

namespace orvane::tools {
namespace {

std::optional<host::Sense> Decoded(const std::optional<host::SenseData>& data)
{
    if (!data) {
        return std::nullopt;
    }
    return host::ParseSense(data->bytes);
}

}  // namespace

namespace {

constexpr uint8_t kKeyNoSense = 0x0;
constexpr uint8_t kKeyRecoveredError = 0x1;
constexpr uint8_t kKeyNotReady = 0x2;
constexpr uint8_t kKeyMediumError = 0x3;
constexpr uint8_t kKeyHardwareError = 0x4;
constexpr uint8_t kKeyIllegalRequest = 0x5;
constexpr uint8_t kKeyUnitAttention = 0x6;
constexpr uint8_t kKeyDataProtect = 0x7;
constexpr uint8_t kKeyBlankCheck = 0x8;
constexpr uint8_t kKeyCopyAborted = 0xA;
constexpr uint8_t kKeyAbortedCommand = 0xB;
constexpr uint8_t kKeyMiscompare = 0xE;
constexpr uint8_t kAscLbaOutOfRange = 0x21;
constexpr uint8_t kAscInvalidOpcode = 0x20;

constexpr uint8_t kStatusConditionMet = 0x04;
constexpr uint8_t kStatusBusy = 0x08;
constexpr uint8_t kStatusReservationConflict = 0x18;
constexpr uint8_t kStatusTaskSetFull = 0x28;
constexpr uint8_t kStatusAcaActive = 0x30;
constexpr uint8_t kStatusTaskAborted = 0x40;

// The sense key and code, classed as sg3_utils classes them.
ExitCode SenseCode(const host::SenseData& sense)
{
    switch (sense.key) {
    case kKeyNoSense:
        return ExitCode::NoSense;
    case kKeyRecoveredError:
        return ExitCode::RecoveredError;
    case kKeyNotReady:
        return ExitCode::NotReady;
    case kKeyMediumError:
    case kKeyHardwareError:
    case kKeyBlankCheck:
        return ExitCode::MediumError;
    case kKeyIllegalRequest:
        if (sense.asc == kAscInvalidOpcode) {
            return ExitCode::InvalidOpcode;
        }
        return sense.asc == kAscLbaOutOfRange ? ExitCode::LbaOutOfRange : ExitCode::IllegalRequest;
    case kKeyUnitAttention:
        return ExitCode::UnitAttention;
    case kKeyDataProtect:
        return ExitCode::DataProtect;
    case kKeyCopyAborted:
        return ExitCode::CopyAborted;
    case kKeyAbortedCommand:
        return ExitCode::AbortedCommand;
    case kKeyMiscompare:
        return ExitCode::Miscompare;
    default:
        return ExitCode::OtherSense;
    }
}

ExitCode StatusCode(const host::CommandResult& result)
{
    switch (result.scsiStatus) {
    case host::kScsiStatusCheckCondition:
        return result.sense ? SenseCode(*result.sense) : ExitCode::ScsiError;
    case kStatusConditionMet:
        return ExitCode::ConditionMet;
    case kStatusBusy:
        return ExitCode::Busy;
    case kStatusReservationConflict:
        return ExitCode::ReservationConflict;
    case kStatusTaskSetFull:
        return ExitCode::TaskSetFull;
    case kStatusAcaActive:
        return ExitCode::AcaActive;
    case kStatusTaskAborted:
        return ExitCode::TaskAborted;
    default:
        return ExitCode::ScsiError;
    }
}

}  // namespace

bool HadStatusPhase(const host::CommandResult& result)
{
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

bool ShortTransfer(const host::CommandResult& result)
{
    return (host::SrbStatusValue(result.srbStatus)) == SRB_STATUS_DATA_OVERRUN &&
           result.scsiStatus == host::kScsiStatusGood;
}

ExitCode OutcomeCode(const host::CommandResult& result)
{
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
        return result.scsiStatus != host::kScsiStatusGood ? StatusCode(result) : ExitCode::ScsiError;
    }
}

std::optional<uint64_t> FailedBlock(const host::CommandResult& result)
{
    if (result.Ok() || result.scsiStatus != host::kScsiStatusCheckCondition || !result.sense ||
        SenseCode(*result.sense) != ExitCode::MediumError) {
        return std::nullopt;
    }
    const auto sense = Decoded(result.sense);
    if (!sense || !sense->information) {
        return std::nullopt;
    }
    return *sense->information;
}

ExitCode BlockOutcomeCode(const host::CommandResult& result)
{
    return FailedBlock(result) ? ExitCode::MediumErrorAt : OutcomeCode(result);
}

std::string DescribeOutcome(const host::CommandResult& result)
{
    if (result.scsiStatus != host::kScsiStatusGood) {
        std::string text = host::ScsiStatusName(result.scsiStatus);
        if (const auto sense = Decoded(result.sense)) {
            text += ", " + host::DescribeSense(*sense);
        } else if (result.scsiStatus == host::kScsiStatusCheckCondition) {
            text += ", no sense data";
        }
        return text;
    }
    return host::SrbStatusName(result.srbStatus);
}

std::string OutcomeText(const host::CommandResult& result)
{
    std::string text = fmt::format(
        "SRB status: {}\nSCSI status: {}\n", host::SrbStatusName(result.srbStatus),
        HadStatusPhase(result) ? host::ScsiStatusName(result.scsiStatus) : std::string("none (no status phase)"));
    if (result.sense) {
        const auto sense = Decoded(result.sense);
        text += fmt::format("Sense: {}\n", sense ? host::DescribeSense(*sense) : "not fixed-format sense data");
        text += "Sense data:\n" + HexDump(result.sense->bytes);
    } else if (result.scsiStatus == host::kScsiStatusCheckCondition) {
        text += "Sense: REQUEST SENSE failed\n";
    }
    if (const auto attention = Decoded(result.unitAttention)) {
        text += fmt::format("Retried after: {}\n", host::DescribeSense(*attention));
    }
    return text;
}

nlohmann::json OutcomeJson(const host::CommandResult& result)
{
    nlohmann::json out = {
        {"srb_status", result.srbStatus},
        {"srb_status_name", host::SrbStatusName(result.srbStatus)},
        {"scsi_status", nullptr},
        {"scsi_status_name", nullptr},
        {"bytes", result.bytes},
    };
    if (HadStatusPhase(result)) {
        out["scsi_status"] = result.scsiStatus;
        out["scsi_status_name"] = host::ScsiStatusName(result.scsiStatus);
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

void RequireSuccess(const host::CommandResult& result, const std::string& what)
{
    const ExitCode code = OutcomeCode(result);
    if (code != ExitCode::Success) {
        throw ToolError(code, fmt::format("{} failed: {}", what, DescribeOutcome(result)));
    }
}

}  // namespace orvane::tools
