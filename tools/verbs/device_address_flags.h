// -t ID and -l LUN on the command line: the SCSI id and logical unit a verb
// talks to.
#pragma once

#include "tools/device_flags.h"

namespace orvane::tools {

class FlagSet;

// -t is required; -l (LUN 0 unless given) only where withLun.
void AddDeviceFlags(FlagSet& verb, DeviceAddress& address, bool withLun);

}  // namespace orvane::tools
