// A block number or count as the user typed it: decimal or 0x hex, never
// negative, and no larger than 64 bits hold (CLI11 on its own wraps -1 to
// the largest number and clamps what is too large).
#pragma once

#include <cstdint>

#include <CLI/CLI.hpp>

namespace orvane::tools {

// Accepts least or more, and leaves the value in decimal for the option.
CLI::Validator BlockNumber(uint64_t least);

}  // namespace orvane::tools
