// The command's exit codes, and the error that carries one.
//
// Scripts and tests tell outcomes apart by these numbers alone, so each kind
// of failure has its own and they never change meaning. Each has its row in
// exit_code_table.h, which the help and docs/cli.md list them by.
#pragma once

#include <stdexcept>
#include <string>

namespace orvane::tools {

// The numbers of the SCSI outcomes are the ones sg3_utils gives them, so a
// script written against sg_raw or sg_dd reads ours the same way; the
// command's own outcomes take numbers that table leaves free.
enum class ExitCode : int {
    Success = 0,
    Usage = 1,            // the command line asks for something impossible
    NotReady = 2,         // sense key NOT READY
    MediumError = 3,      // sense key MEDIUM ERROR, HARDWARE ERROR or BLANK CHECK
    IllegalRequest = 5,   // sense key ILLEGAL REQUEST (but the two below)
    UnitAttention = 6,    // sense key UNIT ATTENTION (met again after the retry)
    DataProtect = 7,      // sense key DATA PROTECT
    InvalidOpcode = 9,    // ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE
    CopyAborted = 10,     // sense key COPY ABORTED
    AbortedCommand = 11,  // sense key ABORTED COMMAND
    Miscompare = 14,      // sense key MISCOMPARE
    FileError = 15,       // a file could not be opened, read or written
    MediumErrorAt =
        18,        // a block verb's MEDIUM ERROR, HARDWARE ERROR or BLANK CHECK naming its block
    NoSense = 20,  // CHECK CONDITION with sense key NO SENSE
    RecoveredError = 21,       // sense key RECOVERED ERROR
    LbaOutOfRange = 22,        // ILLEGAL REQUEST, LOGICAL BLOCK ADDRESS OUT OF RANGE
    ReservationConflict = 24,  // SCSI status RESERVATION CONFLICT
    ConditionMet = 25,         // SCSI status CONDITION MET
    Busy = 26,                 // SCSI status BUSY
    TaskSetFull = 27,          // SCSI status TASK SET FULL (QUEUE FULL)
    AcaActive = 28,            // SCSI status ACA ACTIVE
    TaskAborted = 29,          // SCSI status TASK ABORTED
    Timeout = 33,              // the request timed out
    AdapterNotFound = 42,      // the driver's probe found no adapter
    DeviceNotPresent = 43,     // nothing answers at the id (or LUN) asked for
    Violation = 44,            // a simulator check or port driver contract was broken
    OtherSense = 98,           // CHECK CONDITION with a sense key not listed above
    ScsiError = 99,            // the request failed with no sense to class it by
    Internal = 99,             // a fault of the command itself; never expected
};

constexpr int ToInt(ExitCode code) { return static_cast<int>(code); }

// Thrown by a verb to end the run with one line on stderr and its exit code.
class ToolError : public std::runtime_error {
public:
    ToolError(ExitCode code, const std::string& message)
        : std::runtime_error(message), code_(code) {}
    ExitCode Code() const { return code_; }

private:
    ExitCode code_;
};

}  // namespace orvane::tools
