// inquiry: the standard INQUIRY of one unit.
#pragma once

#include "tools/device_flags.h"

namespace orvane::tools {

class FlagSet;
class RunContext;

void AddInquiryFlags(FlagSet& verb, DeviceAddress& address);
void RunInquiry(const DeviceAddress& address, RunContext& run);

}  // namespace orvane::tools
