// The command's version, as --version prints it.
#pragma once

namespace orvane::tools {

inline constexpr const char* kOrvaneVersion = "0.1.0";

}  // namespace orvane::tools
