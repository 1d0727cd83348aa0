// A script line cut into the words a shell would give the command: blanks
// separate words, '...' and "..." keep blanks inside one, a backslash takes
// the next character as it is, and '#' at the start of a word comments out
// the rest of the line.
#pragma once

#include <string>
#include <vector>

namespace orvane::tools {

// Throws ToolError (usage) on an unclosed quote or a trailing backslash.
std::vector<std::string> SplitScriptLine(const std::string& line);

}  // namespace orvane::tools
