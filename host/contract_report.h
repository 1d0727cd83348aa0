// The miniport contract as the port driver checks it, and what it found.
//
// Every check is always on. A violation is recorded with the call that broke
// it and the SRB involved (null when none was), so a test or the command can
// say exactly what went wrong.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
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
    StallTooLong,              // ScsiPortStallExecution of a full millisecond or more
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

// What the port driver itself did to recover, as the system's port driver
// logs it (a request that outlived its time-out, and the bus reset that
// followed): not a breach by itself, but never silent.
struct RecoveryRecord {
    std::string call;                        // the routine the recovery followed
    const SCSI_REQUEST_BLOCK* srb = nullptr;  // the request that caused it
    std::string detail;                      // one line: what was done and why
};

// Measured per miniport routine, over every call of it: the routine's
// design, reported, never refused (the port driver's rules ask for short
// routines and short masked stretches but set no bound a miniport can
// break by a figure alone).
struct RoutineFigures {
    uint64_t calls = 0;
    uint64_t longestStallTotalUs = 0;  // the most one call stalled, all its stalls added up
    uint64_t longestMaskedNs = 0;      // the longest stretch with interrupts masked in one call
};

class ContractReport {
public:
    void Record(Violation kind, std::string call, const SCSI_REQUEST_BLOCK* srb,
                std::string detail);
    void RecordRecovery(std::string call, const SCSI_REQUEST_BLOCK* srb, std::string detail);
    // One call of a routine: what it stalled in all and its longest masked
    // stretch.
    void RecordCall(const std::string& routine, uint64_t stallTotalUs, uint64_t longestMaskedNs);

    bool Clean() const { return records_.empty(); }
    size_t Count(Violation kind) const { return counts_[static_cast<size_t>(kind)]; }
    size_t Total() const { return records_.size(); }
    const std::vector<ViolationRecord>& Records() const { return records_; }

    // One line per kind that occurred: "<name>: <count> (first: <call>: <detail>)".
    std::vector<std::string> Describe() const;

    const std::vector<RecoveryRecord>& Recoveries() const { return recoveries_; }
    // "recovery: <call>: <detail>", one line each.
    std::vector<std::string> DescribeRecoveries() const;

    const std::map<std::string, RoutineFigures>& Figures() const { return figures_; }
    // "<routine>: <calls> call(s), longest stall total <us> us, longest masked stretch <us> us".
    std::vector<std::string> DescribeFigures() const;

private:
    std::array<size_t, kViolationKinds> counts_{};
    std::vector<ViolationRecord> records_;
    std::vector<RecoveryRecord> recoveries_;
    std::map<std::string, RoutineFigures> figures_;
};

}  // namespace orvane::host
