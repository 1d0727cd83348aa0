// The checks every shipped kernel image must pass, as one table. Each check
// returns what it found wrong, one line per fault; an empty list is a pass.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/image/pe_image.h"

namespace orvane::image {

// What an image is checked against, gathered from the tree and the build.
struct ImageExpectations {
    // The port driver services the driver declares; the only imports allowed.
    std::set<std::string> services;
    // Where the linker put DriverEntry (an address in the image, not an RVA).
    std::optional<uint32_t> driverEntryAddress;
    // The system version (major, minor) both the OS and the subsystem fields
    // must carry, where the generation is stamped for one.
    std::optional<std::pair<uint16_t, uint16_t>> systemVersion;
};

struct ImageCheck {
    const char* name;
    std::function<std::vector<std::string>(const pe::PeImage&, const ImageExpectations&)> run;
};

const std::vector<ImageCheck>& ImageChecks();

// The services declared in the port driver header: every name declared with
// the stdcall or cdecl marker that starts with ScsiPort.
std::set<std::string> DeclaredServices(const std::string& headerText);

// DriverEntry's address from a GNU ld link map, if the map has it.
std::optional<uint32_t> DriverEntryFromMap(const std::string& mapText);

// The whole text of a file; throws std::runtime_error when it cannot be read.
std::string ReadText(const std::filesystem::path& path);

}  // namespace orvane::image
