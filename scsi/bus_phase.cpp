#include "scsi/bus_phase.h"

namespace orvane::scsi {

const char* BusPhaseName(BusPhase phase) {
    switch (phase) {
    case BusPhase::DataOut: return "data out";
    case BusPhase::DataIn: return "data in";
    case BusPhase::Command: return "command";
    case BusPhase::Status: return "status";
    case BusPhase::MessageOut: return "message out";
    case BusPhase::MessageIn: return "message in";
    }
    return "reserved";
}

}  // namespace orvane::scsi
