// scanimage: a scanner's picture into an 8-bit grey PGM file, the way
// SANE's scanimage takes one: SET WINDOW, SCAN, then READ until the image
// is in.
#pragma once

#include <cstdint>
#include <string>

#include "tools/device_flags.h"

namespace orvane::tools {

class FlagSet;
class RunContext;

struct ScanImageFlags {
    DeviceAddress address;
    std::string output;
    uint32_t resolution = 100;  // dots per inch, both ways
    uint32_t width = 256;       // pixels a line
    uint32_t lines = 256;
};

void AddScanImageFlags(FlagSet& verb, ScanImageFlags& flags);
void RunScanImage(const ScanImageFlags& flags, RunContext& run);

}  // namespace orvane::tools
