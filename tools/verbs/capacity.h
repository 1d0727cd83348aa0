// capacity: READ CAPACITY of one unit.
#pragma once

#include "tools/device_flags.h"

namespace orvane::tools {

class FlagSet;
class RunContext;

void AddCapacityFlags(FlagSet& verb, DeviceAddress& address);
void RunCapacity(const DeviceAddress& address, RunContext& run);

}  // namespace orvane::tools
