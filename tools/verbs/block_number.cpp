#include "tools/verbs/block_number.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <string>

#include <fmt/format.h>

namespace orvane::tools {

CLI::Validator BlockNumber(uint64_t least) {
    return CLI::Validator(
        [least](std::string& text) -> std::string {
            const bool hex =
                text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
            const std::string digits = hex ? text.substr(2) : text;
            const bool wellFormed =
                !digits.empty() &&
                std::all_of(digits.begin(), digits.end(), [hex](unsigned char c) {
                    return hex ? std::isxdigit(c) != 0 : std::isdigit(c) != 0;
                });
            uint64_t value = 0;
            bool fits = wellFormed;
            for (size_t i = 0; fits && i < digits.size(); ++i) {
                const unsigned char c = static_cast<unsigned char>(digits[i]);
                const uint64_t digit = std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
                const uint64_t base = hex ? 16 : 10;
                fits = value <= (std::numeric_limits<uint64_t>::max() - digit) / base;
                value = value * base + digit;
            }
            if (!fits || value < least) {
                return fmt::format("{} is not a number from {} to {}", text, least,
                                   std::numeric_limits<uint64_t>::max());
            }
            text = std::to_string(value);
            return {};
        },
        fmt::format("{} or more", least));
}

}  // namespace orvane::tools
