// Typed lines as the terminal's own line discipline gives them, for the
// build that has no libedit: erase and kill work, recall does not.
#include "tools/typed_lines.h"

#include <iostream>

namespace orvane::tools {

TypedLines::TypedLines(std::string prompt) : prompt_(std::move(prompt)) {}

TypedLines::~TypedLines() = default;

std::optional<std::string> TypedLines::Next() {
    std::cerr << prompt_ << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) {
        return std::nullopt;
    }
    return line;
}

}  // namespace orvane::tools
