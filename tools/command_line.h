// The command line: the flags of the top level and every verb of the table
// with its own, parsed into an Invocation.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/invocation.h"

namespace orvane::tools {

// Fills invocation from argv. Returns the exit code when the command line
// alone ends the run (--help, a usage error, both reported already), nothing
// when the picked verb is to run.
std::optional<int> ParseCommandLine(int argc, char** argv, Invocation& invocation);

// One line of a script, as words: a verb with its own flags, but none of
// the machine's (the script's machine is built once, from the flags given
// to script itself).
struct LineParse {
    bool run = false;   // a verb was picked; false after --help or an error
    std::string error;  // the usage error, empty when none
    std::string verb;   // the verb named, when the parser got that far
};
LineParse ParseScriptLine(std::vector<std::string> words, Invocation& line);

}  // namespace orvane::tools
