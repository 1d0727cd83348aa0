// Typed lines through libedit: its editing keys, and Up and Down through
// the lines typed before.
#include "tools/typed_lines.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <editline/readline.h>

namespace orvane::tools {

TypedLines::TypedLines(std::string prompt) : prompt_(std::move(prompt)) {
    // The prompt and the line being edited go to stderr, as the prompt
    // always has: stdout carries the lines' own output alone.
    rl_instream = stdin;
    rl_outstream = stderr;
    rl_initialize();
    using_history();
}

TypedLines::~TypedLines() { clear_history(); }

std::optional<std::string> TypedLines::Next() {
    const std::unique_ptr<char, decltype(&std::free)> typed(readline(prompt_.c_str()), &std::free);
    if (!typed) {
        return std::nullopt;
    }
    std::string line(typed.get());
    if (line.find_first_not_of(" \t") != std::string::npos) {
        add_history(typed.get());
    }
    return line;
}

}  // namespace orvane::tools
