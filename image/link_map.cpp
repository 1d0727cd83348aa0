/*
 * Reads a linker's map text into two indexes, by address and by name, and answers lookups from
 * them. Addresses stay as the map prints them, so an address from a moved image must be brought
 * back to the preferred base before Nearest is asked.
 */
#include "image/link_map.h"

#include <fstream>
#include <regex>
#include <sstream>

#include <fmt/format.h>

namespace orvane::image {

LinkMap LinkMap::Parse(const std::string& text) {
    // A symbol line: spaces, the address, spaces, then a name that is not
    // another number (section lines carry a size there).
    static const std::regex symbol(R"(^\s+0x([0-9a-fA-F]{8,16})\s+([^\s0].*?)\s*$)");
    LinkMap map;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (!std::regex_match(line, match, symbol)) continue;
        const std::string name = match[2];
        if (name.find('=') != std::string::npos || name.starts_with("PROVIDE")) continue;
        const uint32_t address = static_cast<uint32_t>(std::stoull(match[1], nullptr, 16));
        // emplace keeps the first entry, so a later name at the same address, or a later address
        // for the same name, is dropped from that index.
        map.byAddress_.emplace(address, name);
        map.byName_.emplace(name, address);
    }
    return map;
}

std::optional<LinkMap> LinkMap::Beside(const std::filesystem::path& image) {
    std::ifstream in(image.parent_path() / "orvane.map");
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    LinkMap map = Parse(text.str());
    if (map.Empty()) return std::nullopt;
    return map;
}

std::optional<uint32_t> LinkMap::Address(const std::string& name) const {
    const auto found = byName_.find(name);
    if (found == byName_.end()) return std::nullopt;
    return found->second;
}

std::string LinkMap::Nearest(uint32_t address) const {
    // With symbols at 0x1000 and 0x1040, 0x1010 finds the second and steps back to give the first
    // +0x10.
    auto at = byAddress_.upper_bound(address);
    if (at == byAddress_.begin()) return {};
    --at;
    if (address == at->first) return at->second;
    return fmt::format("{}+{:#x}", at->second, address - at->first);
}

}  // namespace orvane::image
