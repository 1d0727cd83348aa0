// A CDB typed on the command line as hex bytes ("12 00 00 00 24 00",
// "1200000024 00" or "0x12 0 0 0 0x24 0"), checked before it goes near the
// bus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::tools {

// Throws ToolError (usage) naming the first bad word: not hex, an odd digit
// count in a run of bytes, fewer than 6 or more than 16 bytes, or a length
// other than the one the operation code's group requires.
std::vector<uint8_t> ParseCdb(const std::vector<std::string>& words);

}  // namespace orvane::tools
