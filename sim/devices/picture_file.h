// A picture the scanner scans: an 8-bit grey PGM file of the user's, read
// whole when the machine is built.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::sim {

struct GreyPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // line by line, top line first, 0 black to 255 white

    uint8_t At(uint32_t x, uint32_t y) const { return pixels[size_t{y} * width + x]; }
};

// The largest picture held: as many pixels as a 64 MiB disk has bytes.
inline constexpr uint64_t kMostPicturePixels = 64ull << 20;

// Throws MachineError for a file that is missing, no regular file (a FIFO
// would never end), no binary 8-bit PGM (P5, maxval up to 255), or larger
// than the simulator holds.
GreyPicture ReadPgm(const std::string& path);

}  // namespace orvane::sim
