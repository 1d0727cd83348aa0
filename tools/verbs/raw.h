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

// sg_raw's flags, with its meanings.
struct RawFlags {
    DeviceAddress address;
    std::vector<std::string> cdb;
    std::optional<uint32_t> request;  // -r: take up to this many bytes of data in
    std::optional<uint32_t> send;     // -s: send this many bytes of data out
    std::optional<std::string>
        infile;  // -i: the data out ('-': stdin, where -s alone takes it from)
    std::optional<std::string> outfile;  // -o: the data in, as bytes ('-': stdout)
    bool binary = false;                 // -b: the data in as bytes on stdout, not a hex dump
    bool noSense = false;                // -n: no sense in the report
};

void AddRawFlags(FlagSet& verb, RawFlags& flags);
void RunRaw(const RawFlags& flags, RunContext& run);

}  // namespace orvane::tools
