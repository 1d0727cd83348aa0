#include "tools/cdb_text.h"

#include <cctype>
#include <optional>
#include <sstream>
#include <fmt/format.h>

#include "scsi/opcodes.h"
#include "tools/exit_codes.h"
#include "tools/text_format.h"

namespace orvane::tools {
namespace {

constexpr size_t kShortestCdb = 6;
constexpr size_t kLongestCdb = 16;  // the SRB's CDB field

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower >= 'a' && lower <= 'f') {
        return lower - 'a' + 10;
    }
    return -1;
}

[[noreturn]] void Malformed(const std::string& why) {
    throw ToolError(ExitCode::Usage, "malformed CDB: " + why);
}

// One word: "0x12" or "12" or "7" is one byte; a longer run of hex digits
// is several bytes, two digits each.
void AppendWord(const std::string& word, std::vector<uint8_t>& cdb) {
    std::string digits = word;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
        if (digits.size() > 2) {
            Malformed(fmt::format("'{}' is more than one byte", word));
        }
    }
    if (digits.empty()) {
        Malformed("an empty word");
    }
    for (const char c : digits) {
        if (HexDigit(c) < 0) {
            Malformed(fmt::format("'{}' is not hex", word));
        }
    }
    if (digits.size() == 1) {
        cdb.push_back(static_cast<uint8_t>(HexDigit(digits[0])));
        return;
    }
    if (digits.size() % 2 != 0) {
        Malformed(fmt::format("'{}' has an odd number of hex digits", word));
    }
    for (size_t i = 0; i < digits.size(); i += 2) {
        cdb.push_back(static_cast<uint8_t>(HexDigit(digits[i]) * 16 + HexDigit(digits[i + 1])));
    }
}

}  // namespace

std::vector<uint8_t> ParseCdb(const std::vector<std::string>& words) {
    std::vector<uint8_t> cdb;
    std::vector<std::string> split;
    // A CDB may come quoted as one argument: "28 00 00 00 00 00 00 00 01 00".
    for (const auto& argument : words) {
        std::istringstream stream(argument);
        for (std::string word; stream >> word;) {
            split.push_back(word);
        }
    }
    for (const auto& word : split) {
        AppendWord(word, cdb);
        if (cdb.size() > kLongestCdb) {
            Malformed(fmt::format("more than {} bytes", kLongestCdb));
        }
    }
    if (cdb.size() < kShortestCdb) {
        Malformed(
            fmt::format("{}, a CDB has at least {}", Counted(cdb.size(), "byte"), kShortestCdb));
    }
    // The reserved and vendor-specific groups' lengths the target alone knows.
    const std::optional<uint8_t> required = scsi::CdbLength(cdb[0]);
    if (required && cdb.size() != *required) {
        Malformed(fmt::format("operation code 0x{:02X} takes {} bytes, {} given", cdb[0], *required,
                              cdb.size()));
    }
    return cdb;
}

}  // namespace orvane::tools
