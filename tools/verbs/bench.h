// bench: the link modes side by side on READ(10).
#pragma once

#include <cstdint>

#include "tools/device_flags.h"

namespace orvane::tools {

class FlagSet;
class RunContext;

struct BenchFlags {
    DeviceAddress address;
    uint32_t repeat = 8;
};

void AddBenchFlags(FlagSet& verb, BenchFlags& flags);
void RunBench(const BenchFlags& flags, RunContext& run);

}  // namespace orvane::tools
