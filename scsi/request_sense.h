// The REQUEST SENSE command, as an initiator sends it to fetch the sense
// data a CHECK CONDITION left: the port driver's auto request sense and the
// class helpers' own.
#pragma once

#include <array>
#include <cstdint>

#include "scsi/opcodes.h"

namespace orvane::scsi {

// The logical unit goes in CDB byte 1's top bits as SCSI-2 addresses it.
constexpr std::array<uint8_t, 6> RequestSenseCdb(uint8_t lun, uint8_t allocationLength) {
    return {op::kRequestSense, static_cast<uint8_t>(lun << 5), 0, 0, allocationLength, 0};
}

}  // namespace orvane::scsi
