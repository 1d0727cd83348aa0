// copy: the whole device into a file.
#pragma once

#include <string>

#include "tools/device_flags.h"

namespace orvane::tools {

class RunContext;

struct CopyFlags {
    DeviceAddress address;
    std::string output;
};

void RunCopy(const CopyFlags& flags, RunContext& run);

}  // namespace orvane::tools
