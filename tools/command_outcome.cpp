#include "tools/command_outcome.h"

#include <fmt/format.h>

#include "tools/sense.h"
#include "tools/status_names.h"
#include "tools/text_format.h"

namespace orvane::tools {
namespace {

// The status value proper, without the port driver's flag bits.
constexpr uint8_t kSrbStatusValue = 0x3F;

std::optional<Sense> Decoded(const std::optional<host::SenseData>& data)
{
    if (!data) {
        return std::nullopt;
    }
    return ParseSense(data->bytes);
}

}  // namespace

ExitCode OutcomeCode(const host::CommandResult& result)
{
    switch (result.srbStatus & kSrbStatusValue) {
    case SRB_STATUS_SUCCESS:
        return ExitCode::Success;
    case SRB_STATUS_SELECTION_TIMEOUT:
    case SRB_STATUS_NO_DEVICE:
    case SRB_STATUS_INVALID_TARGET_ID:
    case SRB_STATUS_INVALID_LUN:
        return ExitCode::DeviceNotPresent;
    case SRB_STATUS_NO_HBA:
        return ExitCode::AdapterNotFound;
    default:
        return ExitCode::ScsiError;
    }
}

std::string DescribeOutcome(const host::CommandResult& result)
{
    if (result.scsiStatus != host::kScsiStatusGood) {
        std::string text = ScsiStatusName(result.scsiStatus);
        if (const auto sense = Decoded(result.sense)) {
            text += ", " + DescribeSense(*sense);
        } else if (result.scsiStatus == host::kScsiStatusCheckCondition) {
            text += ", no sense data";
        }
        return text;
    }
    return SrbStatusName(result.srbStatus);
}

std::string OutcomeText(const host::CommandResult& result)
{
    std::string text = fmt::format("SRB status: {}\nSCSI status: {}\n", SrbStatusName(result.srbStatus),
                                   ScsiStatusName(result.scsiStatus));
    if (result.sense) {
        const auto sense = Decoded(result.sense);
        text += fmt::format("Sense: {}\n", sense ? DescribeSense(*sense) : "not fixed-format sense data");
        text += "Sense data:\n" + HexDump(result.sense->bytes);
    } else if (result.scsiStatus == host::kScsiStatusCheckCondition) {
        text += "Sense: REQUEST SENSE failed\n";
    }
    if (const auto attention = Decoded(result.unitAttention)) {
        text += fmt::format("Retried after: {}\n", DescribeSense(*attention));
    }
    return text;
}

nlohmann::json OutcomeJson(const host::CommandResult& result)
{
    nlohmann::json out = {
        {"srb_status", result.srbStatus},
        {"srb_status_name", SrbStatusName(result.srbStatus)},
        {"scsi_status", result.scsiStatus},
        {"scsi_status_name", ScsiStatusName(result.scsiStatus)},
        {"bytes", result.bytes},
    };
    if (result.sense) {
        out["sense_bytes"] = result.sense->bytes;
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
