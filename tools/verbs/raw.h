// raw: any CDB, with data in, data out or none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/device_flags.h"

namespace orvane::tools {

class FlagSet;
class RunContext;

struct RawFlags {
    DeviceAddress address;
    std::vector<std::string> cdb;
    std::optional<uint32_t> in;
    std::optional<std::string> out;
    std::optional<std::string> outfile;
};

void AddRawFlags(FlagSet& verb, RawFlags& flags);
void RunRaw(const RawFlags& flags, RunContext& run);

}  // namespace orvane::tools
