// inquiry: the standard INQUIRY of one unit.
#pragma once

#include "tools/device_flags.h"

namespace orvane::tools {

class RunContext;

void RunInquiry(const DeviceAddress& address, RunContext& run);

}  // namespace orvane::tools
