// Every exit code of the command, one row each: the few words the help
// lists it by and what it means in full, as docs/cli.md gives it to users.
#pragma once

#include <span>
#include <string_view>

#include "tools/exit_codes.h"

namespace orvane::tools {

struct ExitCodeRow {
    ExitCode code;
    std::string_view brief;    // for the help's footer
    std::string_view meaning;  // for docs/cli.md's table (markdown)
};

// In increasing order of code, each code once.
std::span<const ExitCodeRow> ExitCodeRows();

}  // namespace orvane::tools
