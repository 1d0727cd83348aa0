// read: blocks from the device to a file or stdout.
#pragma once

#include <cstdint>
#include <string>

#include "tools/device_flags.h"

namespace orvane::tools {

class FlagSet;
class RunContext;

struct ReadFlags {
    DeviceAddress address;
    uint64_t lba = 0;
    uint64_t count = 0;
    std::string output = "-";
};

void AddReadFlags(FlagSet& verb, ReadFlags& flags);
void RunRead(const ReadFlags& flags, RunContext& run);

}  // namespace orvane::tools
