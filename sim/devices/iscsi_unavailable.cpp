// The iSCSI target kind in a build without libiscsi (the 32-bit one: Debian
// ships libiscsi for the host's own architecture only).
#include "sim/devices/iscsi_target.h"

namespace orvane::sim {

std::unique_ptr<TargetEngine> MakeIscsiTarget(Wiring&, uint8_t, const DeviceConfig&) {
    throw MachineError("this build has no iSCSI (libiscsi) support");
}

std::vector<std::string> CarriedCommands() { return {}; }

}  // namespace orvane::sim
