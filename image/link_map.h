// What the image's link map (orvane.map, written beside the image by the
// kernel build) tells the runner: where each routine was put. It names the
// routine nearest an address in a violation, and finds the platform routines
// whose time the machine must be charged (the settling pause, the countdown
// loop) and the interrupt masking routines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace orvane::image {

class LinkMap {
public:
    // Parses GNU ld's map text: every "address name" symbol line.
    static LinkMap Parse(const std::string& text);
    // The map beside the image (orvane.map in its folder), if there is one.
    static std::optional<LinkMap> Beside(const std::filesystem::path& image);

    // A symbol's address at the image's preferred base, by its name as the
    // map prints it (C names plain, stdcall names with their @N).
    std::optional<uint32_t> Address(const std::string& name) const;
    // "name+0xoffset" for the symbol at or below the address; empty when
    // there is none.
    std::string Nearest(uint32_t address) const;
    bool Empty() const { return byAddress_.empty(); }

private:
    std::map<uint32_t, std::string> byAddress_;
    std::map<std::string, uint32_t> byName_;
};

}  // namespace orvane::image
