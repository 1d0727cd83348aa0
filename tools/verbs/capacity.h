// capacity: READ CAPACITY of one unit.
#pragma once

#include "tools/device_flags.h"

namespace CLI {
class App;
}

namespace orvane::tools {

class RunContext;

void AddCapacityFlags(CLI::App& verb, DeviceAddress& address);
void RunCapacity(const DeviceAddress& address, RunContext& run);

}  // namespace orvane::tools
