// The link modes by the names a user reads.
#pragma once

#include <cstdint>
#include <string>

namespace orvane::tools {

// "nibble", "split", "byte", "EPP".
std::string LinkModeName(uint8_t linkMode);

}  // namespace orvane::tools
