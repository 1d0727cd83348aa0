#include "scsi/status.h"

#include <fmt/format.h>

namespace orvane::scsi {
namespace {

struct NamedStatus {
    uint8_t value;
    std::string_view name;
};

constexpr NamedStatus kStatuses[] = {
    {status::kGood, "GOOD"},
    {status::kCheckCondition, "CHECK CONDITION"},
    {status::kConditionMet, "CONDITION MET"},
    {status::kBusy, "BUSY"},
    {status::kIntermediate, "INTERMEDIATE"},
    {status::kIntermediateConditionMet, "INTERMEDIATE-CONDITION MET"},
    {status::kReservationConflict, "RESERVATION CONFLICT"},
    {status::kCommandTerminated, "COMMAND TERMINATED"},
    {status::kQueueFull, "QUEUE FULL"},
    {status::kAcaActive, "ACA ACTIVE"},
    {status::kTaskAborted, "TASK ABORTED"},
};

}  // namespace

std::string_view StatusName(uint8_t value) {
    for (const auto& entry : kStatuses) {
        if (entry.value == value) return entry.name;
    }
    return "";
}

std::string StatusText(uint8_t value) {
    const std::string_view name = StatusName(value);
    return name.empty() ? fmt::format("unknown SCSI status 0x{:02X}", value) : std::string(name);
}

}  // namespace orvane::scsi
