// The shipped image as a loader maps it: each section at its place with its
// own protection, the headers read-only, the base relocations applied for a
// base of the runner's choosing, and the import slots listed for binding.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/emulator.h"

namespace orvane::image {

// A file that is no image this runner can load; the message names what and where.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ImportSlot {
    std::string dll;
    std::string name;      // empty for an import by ordinal
    uint32_t slotAddress;  // the import address table entry, in the mapped image
};

struct MappedSection {
    std::string name;
    uint32_t start = 0;  // mapped address
    uint32_t size = 0;   // whole pages
    uint32_t protection = 0;
};

struct MappedImage {
    uint32_t preferredBase = 0;
    uint32_t base = 0;
    uint32_t size = 0;  // SizeOfImage, whole pages
    uint32_t entryPoint = 0;  // mapped address
    uint32_t relocationsApplied = 0;
    std::vector<MappedSection> sections;
    std::vector<ImportSlot> imports;

    // Offsets of link-map addresses (taken at the preferred base) to mapped ones.
    uint32_t Rebased(uint32_t preferredAddress) const { return preferredAddress - preferredBase + base; }
};

// Maps a PE32 i386 image at `base` (a page multiple). Throws ImageError on a
// file that is not one, a section outside the image, or a relocation it
// cannot apply.
MappedImage MapImage(Emulator& emulator, std::span<const uint8_t> file, uint32_t base);

}  // namespace orvane::image
