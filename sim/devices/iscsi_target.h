// A target whose answers come from a real SCSI target over iSCSI: the
// simulated bus carries the CDB, the data and the status that target gives,
// its sense included (iSCSI delivers sense with the status; this target
// keeps it for the REQUEST SENSE that follows on the SCSI-2 bus).
//
// The bus needs to know which way a command's data goes and how much of it
// there is before the real target sees the command, so only commands whose
// CDB says so are carried (CarriedCommands lists them); any other answers
// CHECK CONDITION, ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE. Only
// logical unit 0 of the bus exists: it is the URL's LUN.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/machine/machine_config.h"
#include "sim/scsi/target_engine.h"

namespace orvane::sim {

// Connects to the target the device's URL names (MachineError when it
// cannot, its message without the URL's password).
std::unique_ptr<TargetEngine> MakeIscsiTarget(Wiring& wiring, uint8_t id,
                                              const DeviceConfig& config);

// The operation codes the iSCSI target kind carries, by name.
std::vector<std::string> CarriedCommands();

}  // namespace orvane::sim
