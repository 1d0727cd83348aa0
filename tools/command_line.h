// The command line: every verb with its flags, parsed into an Invocation.
// This is the one place the command-line library is seen, so the verbs
// themselves build without it.
#pragma once

#include <optional>

#include "tools/invocation.h"

namespace orvane::tools {

// Fills invocation from argv. Returns the exit code when the command line
// alone ends the run (--help, a usage error, both reported already), nothing
// when the picked verb is to run.
std::optional<int> ParseCommandLine(int argc, char** argv, Invocation& invocation);

}  // namespace orvane::tools
