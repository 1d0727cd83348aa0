// write: blocks from a file or stdin to the device.
#pragma once

#include <cstdint>
#include <string>

#include "tools/device_flags.h"

namespace orvane::tools {

class FlagSet;
class RunContext;

struct WriteFlags {
    DeviceAddress address;
    uint64_t lba = 0;
    std::string input = "-";
};

void AddWriteFlags(FlagSet& verb, WriteFlags& flags);
void RunWrite(const WriteFlags& flags, RunContext& run);

}  // namespace orvane::tools
