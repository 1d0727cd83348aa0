// The miniport contract as the port driver checks it, and what it found.
//
// Every check is always on. A violation is recorded with the call that broke
// it and the SRB involved (null when none was), so a test or the command can
// say exactly what went wrong.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scsi_port_interface.h"

namespace orvane::host {

enum class Violation : uint8_t {
    CompletedTwice,            // RequestComplete for an SRB already handed back
    CompletedUnknownSrb,       // RequestComplete for an SRB the miniport was never given
    CompletedWithBadStatus,    // completion with SRB_STATUS_PENDING or no SRB status at all
    NotCompleted,              // HwStartIo returned and its SRB was never completed
    TouchedAfterCompletion,    // the SRB changed after it was handed back
    NextRequestMissing,        // a request could not start: no NextRequest since the last one
    StallTooLong,              // ScsiPortStallExecution of 1 ms or more
    BadFindAdapterResult,      // HwFindAdapter returned no SP_RETURN_* value
    BadConfiguration,          // a configuration field left invalid by HwFindAdapter
    ClaimedRangeAccess,        // the driver touched a port inside a range it claimed
    BadNotification,           // unknown or unsupported notification type
    NotificationOutsideCall,   // ScsiPortNotification while no miniport routine runs
    ForeignAdapterRecord,      // a service called with a record that is not the adapter's
    // The request's data against what crossed the SCSI bus (data_check.h):
    DataNotAsMoved,            // buffer bytes are not the bytes the target moved, in order
    LengthOverstated,          // the reported length exceeds what the target moved or was asked
    SuccessNotExact,           // SUCCESS without exactly the length, in the direction, moving
    WroteOutsideBuffer,        // bytes around the buffer, or a data-out buffer, were written
    // The shipped image, run in the emulator (image/):
    ImageOutOfBounds,          // it touched memory it was not given for the call, or wrote its code
    ImageStackDiscipline,      // a routine returned with the stack or a preserved register moved
    ImageFault,                // it stopped on a processor fault or a record it cannot hand over
};

inline constexpr size_t kViolationKinds = static_cast<size_t>(Violation::ImageFault) + 1;

std::string_view ViolationName(Violation kind);

struct ViolationRecord {
    Violation kind;
    std::string call;                        // the routine or service that broke the rule
    const SCSI_REQUEST_BLOCK* srb = nullptr;  // the SRB involved, if any
    std::string detail;                      // one line: what was seen
};

class ContractReport {
public:
    void Record(Violation kind, std::string call, const SCSI_REQUEST_BLOCK* srb,
                std::string detail);

    bool Clean() const { return records_.empty(); }
    size_t Count(Violation kind) const { return counts_[static_cast<size_t>(kind)]; }
    size_t Total() const { return records_.size(); }
    const std::vector<ViolationRecord>& Records() const { return records_; }

    // One line per kind that occurred: "<name>: <count> (first: <call>: <detail>)".
    std::vector<std::string> Describe() const;

private:
    std::array<size_t, kViolationKinds> counts_{};
    std::vector<ViolationRecord> records_;
};

}  // namespace orvane::host
