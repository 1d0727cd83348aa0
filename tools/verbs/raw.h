// raw: any CDB, with data in, data out or none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/device_flags.h"

namespace CLI {
class App;
}

namespace orvane::tools {

class RunContext;

struct RawFlags {
    DeviceAddress address;
    std::vector<std::string> cdb;
    std::optional<uint32_t> in;
    std::optional<std::string> out;
    std::optional<std::string> outfile;
};

void AddRawFlags(CLI::App& verb, RawFlags& flags);
void RunRaw(const RawFlags& flags, RunContext& run);

}  // namespace orvane::tools
