// capacity: READ CAPACITY of one unit.
#pragma once

#include "tools/device_flags.h"

namespace orvane::tools {

class RunContext;

void RunCapacity(const DeviceAddress& address, RunContext& run);

}  // namespace orvane::tools
