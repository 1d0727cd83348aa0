// A count of bytes as sg3_utils' tools take one (sg_raw's -r and -s):
// decimal or 0x hex, with at most one multiplier after it, the binary ones
// k (KiB), m (MiB), g (GiB) and b (a 512-byte block), the decimal ones kB,
// MB and GB, and w (2) and c (1).
#pragma once

#include <cstdint>

#include <CLI/CLI.hpp>

namespace orvane::tools {

// Accepts 1 to 2^32-1 bytes, and leaves the value in decimal for the option.
CLI::Validator ByteCount();

}  // namespace orvane::tools
