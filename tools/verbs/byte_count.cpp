#include "tools/verbs/byte_count.h"

#include <cctype>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace orvane::tools {
namespace {

constexpr std::pair<const char*, uint64_t> kMultipliers[] = {
    {"", 1},
    {"c", 1},
    {"w", 2},
    {"b", 512},
    {"B", 512},
    {"k", 1024},
    {"K", 1024},
    {"KiB", 1024},
    {"kB", 1000},
    {"KB", 1000},
    {"m", 1 << 20},
    {"M", 1 << 20},
    {"MiB", 1 << 20},
    {"MB", 1'000'000},
    {"g", 1ull << 30},
    {"G", 1ull << 30},
    {"GiB", 1ull << 30},
    {"GB", 1'000'000'000},
};

}  // namespace

CLI::Validator ByteCount() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            const bool hex =
                text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
            size_t end = hex ? 2 : 0;
            while (end < text.size() &&
                   (hex ? std::isxdigit(static_cast<unsigned char>(text[end]))
                        : std::isdigit(static_cast<unsigned char>(text[end])))) {
                ++end;
            }
            constexpr uint64_t kMost = std::numeric_limits<uint32_t>::max();
            const std::string digits = text.substr(hex ? 2 : 0, end - (hex ? 2 : 0));
            // More digits than any count up to kMost has is too large already.
            bool fits = !digits.empty() && digits.size() <= (hex ? 8u : 10u);
            uint64_t value = fits ? std::stoull(digits, nullptr, hex ? 16 : 10) : 0;
            const std::string suffix = text.substr(end);
            bool known = false;
            for (const auto& [name, factor] : kMultipliers) {
                if (suffix == name) {
                    known = true;
                    value *= factor;
                }
            }
            fits = fits && known && value >= 1 && value <= kMost;
            if (!fits) {
                return fmt::format(
                    "{} is no count of bytes from 1 to {}: decimal or 0x hex, and after it at most "
                    "one of k, m, g (1024, 1024^2, 1024^3), kB, MB, GB (1000, 1000^2, 1000^3), b "
                    "(512), w (2), c (1)",
                    text, kMost);
            }
            text = std::to_string(value);
            return {};
        },
        "");
}

}  // namespace orvane::tools
