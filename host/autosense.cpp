#include "host/autosense.h"

#include <algorithm>
#include <cstring>

#include "host/status_names.h"
#include "scsi/request_sense.h"
#include "scsi/status.h"

namespace orvane::host {

bool OwesSense(const SCSI_REQUEST_BLOCK& completed, bool miniportSenses) {
    if (miniportSenses) return false;
    if (completed.Function != SRB_FUNCTION_EXECUTE_SCSI) return false;
    if (completed.ScsiStatus != scsi::status::kCheckCondition) return false;
    if ((completed.SrbFlags & kSrbFlagsDisableAutosense) != 0) return false;
    if ((completed.SrbStatus & kSrbStatusAutoSenseValid) != 0) return false;
    return completed.SenseInfoBuffer != nullptr && completed.SenseInfoBufferLength != 0;
}

void BuildSenseRequest(SCSI_REQUEST_BLOCK& sense, const SCSI_REQUEST_BLOCK& original,
                       std::span<uint8_t> buffer) {
    std::memset(&sense, 0, sizeof sense);
    sense.Length = sizeof(SCSI_REQUEST_BLOCK);
    sense.Function = SRB_FUNCTION_EXECUTE_SCSI;
    sense.PathId = original.PathId;
    sense.TargetId = original.TargetId;
    sense.Lun = original.Lun;
    // SCSI-2 targets also take the unit from the CDB.
    const auto cdb = scsi::RequestSenseCdb(original.Lun, static_cast<uint8_t>(buffer.size()));
    sense.CdbLength = static_cast<UCHAR>(cdb.size());
    std::copy(cdb.begin(), cdb.end(), sense.Cdb);
    sense.SrbFlags = SRB_FLAGS_DATA_IN | kSrbFlagsDisableAutosense;
    sense.DataBuffer = buffer.data();
    sense.DataTransferLength = static_cast<ULONG>(buffer.size());
    sense.TimeOutValue = original.TimeOutValue;
}

void ApplySense(SCSI_REQUEST_BLOCK& original, const SCSI_REQUEST_BLOCK& sense,
                std::span<const uint8_t> buffer) {
    const uint8_t status = SrbStatusValue(sense.SrbStatus);
    // A short answer is still sense data; a failed or empty one is none.
    const bool delivered = status == SRB_STATUS_SUCCESS || status == SRB_STATUS_DATA_OVERRUN;
    const size_t bytes = delivered ? std::min<size_t>(sense.DataTransferLength, buffer.size()) : 0;
    if (bytes == 0) {
        original.SrbStatus = SRB_STATUS_REQUEST_SENSE_FAILED;
        return;
    }
    std::memcpy(original.SenseInfoBuffer, buffer.data(), bytes);
    original.SenseInfoBufferLength = static_cast<UCHAR>(bytes);
    original.SrbStatus = static_cast<UCHAR>(original.SrbStatus | kSrbStatusAutoSenseValid);
}

}  // namespace orvane::host
