// copy: the whole device into a file.
#pragma once

#include <string>

#include "tools/device_flags.h"

namespace orvane::tools {

class FlagSet;
class RunContext;

struct CopyFlags {
    DeviceAddress address;
    std::string output;
    // Go on past blocks that cannot be read: zeros in their place, and the
    // list of them at the end (the way failing old disks are rescued).
    bool continueOnError = false;
};

void AddCopyFlags(FlagSet& verb, CopyFlags& flags);
void RunCopy(const CopyFlags& flags, RunContext& run);

}  // namespace orvane::tools
