#include "tools/exit_code_table.h"

namespace orvane::tools {
namespace {

constexpr ExitCodeRow kRows[] = {
    {ExitCode::Success, "success",
     "success (for `raw`, also a data phase the target ended early with GOOD status: the length "
     "shown is what "
     "moved)"},
    {ExitCode::Usage, "usage",
     "usage: an unknown flag or verb, a malformed CDB, an id out of range or the adapter's own, a "
     "device "
     "configured on the adapter's own id, an LBA or count that is negative or more than 64 bits "
     "hold, an LBA "
     "range past the end of the device (the message gives the device's size and its last LBA), "
     "input that runs "
     "past the end of the device or is not whole blocks, an output file that is one of the "
     "machine's images or "
     "the script being run, or stdout for data where it carries something else"},
    {ExitCode::NotReady, "not ready", "not ready (sense key NOT READY)"},
    {ExitCode::MediumError, "medium or hardware error",
     "medium or hardware error (MEDIUM ERROR, HARDWARE ERROR, BLANK CHECK): from `raw` always (as "
     "sg_raw), from "
     "the block verbs where the device does not say which block failed"},
    {ExitCode::IllegalRequest, "illegal request",
     "illegal request (ILLEGAL REQUEST but the two below)"},
    {ExitCode::UnitAttention, "unit attention", "unit attention (met again after the one retry)"},
    {ExitCode::DataProtect, "data protect", "data protect (a write-protected medium)"},
    {ExitCode::InvalidOpcode, "invalid opcode",
     "invalid operation code (ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE)"},
    {ExitCode::CopyAborted, "copy aborted", "copy aborted"},
    {ExitCode::AbortedCommand, "aborted command", "aborted command"},
    {ExitCode::Miscompare, "miscompare", "miscompare"},
    {ExitCode::FileError, "file error",
     "file error: an image or a data file missing, unreadable, misshapen or read-only, a write to "
     "a file or "
     "stdout that failed, or a socket or TCP port `serve` cannot listen on (taken by another "
     "program)"},
    {ExitCode::MediumErrorAt, "medium or hardware error at a known block",
     "medium or hardware error at a known block: `read` and `copy` (as sg_dd), when the sense's "
     "information "
     "field (VALID set) names the block that failed; the message names it (`block 5 cannot be "
     "read`)"},
    {ExitCode::NoSense, "no sense", "no sense (CHECK CONDITION with sense key NO SENSE)"},
    {ExitCode::RecoveredError, "recovered error", "recovered error"},
    {ExitCode::LbaOutOfRange, "LBA out of range",
     "LBA out of range (ILLEGAL REQUEST, LOGICAL BLOCK ADDRESS OUT OF RANGE)"},
    {ExitCode::ReservationConflict, "reservation conflict", "SCSI status RESERVATION CONFLICT"},
    {ExitCode::ConditionMet, "condition met", "SCSI status CONDITION MET"},
    {ExitCode::Busy, "busy", "SCSI status BUSY"},
    {ExitCode::TaskSetFull, "task set full", "SCSI status TASK SET FULL"},
    {ExitCode::AcaActive, "ACA active", "SCSI status ACA ACTIVE"},
    {ExitCode::TaskAborted, "task aborted", "SCSI status TASK ABORTED"},
    {ExitCode::Timeout, "time-out", "time-out: the request timed out"},
    {ExitCode::AdapterNotFound, "adapter not found",
     "adapter not found: the driver's probe found no adapter on the machine's ports, or the real "
     "port of "
     "`--hardware` cannot be had (no such device, no permission, no privilege for direct access, a "
     "base the "
     "driver does not probe, a port that failed while the driver ran)"},
    {ExitCode::DeviceNotPresent, "device not present",
     "device not present: nothing at the id (selection time-out), or no such logical unit"},
    {ExitCode::Violation, "a simulator check or port driver contract was violated",
     "the simulator recorded a violation of one of its checks, or the stand-in port driver a "
     "contract "
     "violation, or `soak` read back bytes that differ from what it wrote. This outranks every "
     "other code; "
     "stderr has one line per kind with its count and the first breach"},
    {ExitCode::OtherSense, "other sense",
     "other sense: CHECK CONDITION with a sense key not listed above"},
    // ScsiError and Internal share the number: neither can be told apart
    // from the outcome a script sees.
    {ExitCode::ScsiError, "other",
     "other: a request that failed with no sense to class it by (a bus reset, a phase error, a "
     "short transfer "
     "a block verb cannot use), or an internal fault of the command (never expected; please report "
     "it)"},
};

}  // namespace

std::span<const ExitCodeRow> ExitCodeRows() { return kRows; }

}  // namespace orvane::tools
