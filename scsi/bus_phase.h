// The information phases, as the target drives MSG, C/D and I/O (bits 2, 1
// and 0 of the value). Values 4 and 5 are the reserved phases.
#pragma once

#include <cstdint>

namespace orvane::scsi {

enum class BusPhase : uint8_t {
    DataOut = 0,
    DataIn = 1,
    Command = 2,
    Status = 3,
    MessageOut = 6,
    MessageIn = 7,
};

// "data in", "message out"; "reserved" for the reserved phases.
const char* BusPhaseName(BusPhase phase);

}  // namespace orvane::scsi
