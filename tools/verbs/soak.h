// soak: random reads and writes checked against a shadow copy, on every link
// mode in turn.
#pragma once

#include <cstdint>

#include "tools/device_flags.h"

namespace orvane::tools {

class FlagSet;
class RunContext;

struct SoakFlags {
    DeviceAddress address;
    uint64_t bytes = 64ull << 20;  // moved by the random requests, over all link modes
    uint64_t seed = 1;
    // Stretches every reaction of the soak's disk by up to this much, seeded
    // by the seed; 0: none.
    uint64_t jitterNs = 0;
};

void AddSoakFlags(FlagSet& verb, SoakFlags& flags);
void RunSoak(const SoakFlags& flags, RunContext& run);

}  // namespace orvane::tools
