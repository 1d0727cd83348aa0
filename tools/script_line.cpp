#include "tools/script_line.h"

#include "tools/exit_codes.h"

namespace orvane::tools {

std::vector<std::string> SplitScriptLine(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else if (c == '\\' && quote == '"' && i + 1 < line.size()) {
                word += line[++i];
            } else {
                word += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
            continue;
        }
        if (c == '#' && !inWord) {
            break;
        }
        inWord = true;
        if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '\\') {
            if (i + 1 == line.size()) {
                throw ToolError(ExitCode::Usage, "a backslash at the end of the line");
            }
            word += line[++i];
        } else {
            word += c;
        }
    }
    if (quote != 0) {
        throw ToolError(ExitCode::Usage, std::string("no closing ") + quote);
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

}  // namespace orvane::tools
