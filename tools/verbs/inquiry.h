// inquiry: the standard INQUIRY of one unit.
#pragma once

#include "tools/device_flags.h"

namespace CLI {
class App;
}

namespace orvane::tools {

class RunContext;

void AddInquiryFlags(CLI::App& verb, DeviceAddress& address);
void RunInquiry(const DeviceAddress& address, RunContext& run);

}  // namespace orvane::tools
