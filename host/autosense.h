// Auto request sense, as the system's port driver does it for a miniport
// that does not: a request that ended CHECK CONDITION with a sense buffer
// given gets its sense data by a REQUEST SENSE of the port driver's own
// before it goes back, with SRB_STATUS_AUTOSENSE_VALID in its status (or
// SRB_STATUS_REQUEST_SENSE_FAILED when the sense could not be had).
#pragma once

#include <cstdint>
#include <span>

#include "platform/scsi_port_interface.h"

namespace orvane::host {

// SrbFlags: the class driver wants no sense data fetched for this request.
inline constexpr ULONG kSrbFlagsDisableAutosense = 0x00000020;

// Whether the port driver owes this request, as the miniport handed it
// back, its sense data. `miniportSenses`: the miniport registered that it
// does auto request sense itself.
bool OwesSense(const SCSI_REQUEST_BLOCK& completed, bool miniportSenses);

// The REQUEST SENSE for `original`'s unit, into `buffer` (the original's
// sense buffer length), with no sense of its own.
void BuildSenseRequest(SCSI_REQUEST_BLOCK& sense, const SCSI_REQUEST_BLOCK& original,
                       std::span<uint8_t> buffer);

// Hands the outcome of the REQUEST SENSE to the original request: the
// sense bytes into its sense buffer, their count in SenseInfoBufferLength,
// and the flag; or SRB_STATUS_REQUEST_SENSE_FAILED. Only bytes that really
// came are written.
void ApplySense(SCSI_REQUEST_BLOCK& original, const SCSI_REQUEST_BLOCK& sense,
                std::span<const uint8_t> buffer);

}  // namespace orvane::host
