// A request's outcome as the user reads it: SRB status, SCSI status and the
// decoded sense, in text or JSON, and the exit code it calls for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "host/class_helpers.h"
#include "tools/exit_codes.h"

namespace orvane::tools {

// Success; device not present (selection timeout, no device, bad id or
// LUN); adapter not found; a time-out; the SCSI status or the sense key in
// sg3_utils' classes; or a SCSI error without sense (everything else). A
// short transfer is no success here: a block verb that asked for N blocks
// and got fewer has failed.
ExitCode OutcomeCode(const host::CommandResult& result);

// The block a MEDIUM ERROR, HARDWARE ERROR or BLANK CHECK names in its
// sense's information field (VALID set): the first one the device could
// not read or write. Nothing for any other outcome.
std::optional<uint64_t> FailedBlock(const host::CommandResult& result);

// The exit code of a block verb (read, copy), which sg_dd's: as
// OutcomeCode, but a failure that names its block is MediumErrorAt.
ExitCode BlockOutcomeCode(const host::CommandResult& result);

// False when the request never reached a target's status phase (a
// selection time-out, a refused address), so its SCSI status means nothing.
bool HadStatusPhase(const host::CommandResult& result);

// The target ended the data phase early with GOOD status: the request is
// done, with the length the driver reported.
bool ShortTransfer(const host::CommandResult& result);

// "CHECK CONDITION, ILLEGAL REQUEST: INVALID FIELD IN CDB (asc 0x24, ascq 0x00)"
// or "SRB_STATUS_SELECTION_TIMEOUT".
std::string DescribeOutcome(const host::CommandResult& result);

// The lines "SRB status: ...", "SCSI status: ...", "Sense: ..." (when
// there is sense, unless withSense is false) and a UNIT ATTENTION retried
// past, each ending in '\n'.
std::string OutcomeText(const host::CommandResult& result, bool withSense = true);

nlohmann::json OutcomeJson(const host::CommandResult& result);

// Throws ToolError with OutcomeCode unless the request succeeded; what
// names the request ("READ(10) of blocks 0-7").
void RequireSuccess(const host::CommandResult& result, const std::string& what);

}  // namespace orvane::tools
