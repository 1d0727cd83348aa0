// Lines typed at a terminal, with line editing and a history of the lines
// typed before (Up brings them back), through libedit.
#pragma once

#include <optional>
#include <string>

namespace orvane::tools {

class TypedLines {
public:
    // prompt: shown before each line, on stderr (empty: none).
    explicit TypedLines(std::string prompt);
    ~TypedLines();
    TypedLines(const TypedLines&) = delete;
    TypedLines& operator=(const TypedLines&) = delete;

    // The next line, without its end; none once the user ends the input
    // (^D at the start of a line).
    std::optional<std::string> Next();

private:
    std::string prompt_;
};

}  // namespace orvane::tools
