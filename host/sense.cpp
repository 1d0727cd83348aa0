#include "host/sense.h"

#include "scsi/sense.h"

namespace orvane::host {

SenseData DecodeSense(std::span<const uint8_t> bytes) {
    const scsi::Sense fields = scsi::Sense::Fields(bytes);
    return SenseData{{bytes.begin(), bytes.end()}, fields.key, fields.asc, fields.ascq};
}

}  // namespace orvane::host
