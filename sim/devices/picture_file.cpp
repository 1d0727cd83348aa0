#include "sim/devices/picture_file.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <stb_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "sim/machine/machine_config.h"

namespace orvane::sim {

namespace {

struct PixelsFree {
    void operator()(stbi_uc* p) const { stbi_image_free(p); }
};
using Pixels = std::unique_ptr<stbi_uc, PixelsFree>;

constexpr int kGrey = 1;  // components of a PGM
// Room for the header and comments beside the pixels; a file larger than
// that is no picture the simulator holds.
constexpr uint64_t kMostHeaderBytes = 1 << 20;

// The file's bytes, read whole.
std::vector<uint8_t> ReadWhole(int fd, const std::string& path) {
    std::vector<uint8_t> bytes;
    uint8_t chunk[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
            throw MachineError(fmt::format("picture '{}' cannot be read: {}", path, std::strerror(errno)));
        if (got == 0) return bytes;
        if (bytes.size() + static_cast<size_t>(got) > kMostPicturePixels + kMostHeaderBytes)
            throw MachineError(fmt::format("picture '{}' is larger than the {} pixels the simulator holds", path,
                                           kMostPicturePixels));
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

// Decodes the file's bytes followed by `padding` bytes of `fill`; nothing
// unless that gives a picture of the size the header says.
Pixels Decode(const std::vector<uint8_t>& file, size_t padding, uint8_t fill, int width, int height) {
    std::vector<uint8_t> padded(file);
    padded.resize(file.size() + padding, fill);
    int w = 0, h = 0, components = 0;
    Pixels pixels(stbi_load_from_memory(padded.data(), static_cast<int>(padded.size()), &w, &h, &components,
                                        kGrey));
    if (w != width || h != height) pixels.reset();
    return pixels;
}

}  // namespace

GreyPicture ReadPgm(const std::string& path) {
    const auto bad = [&path](const std::string& problem) {
        return MachineError(fmt::format("picture '{}' {}", path, problem));
    };
    // O_NONBLOCK: a FIFO named as a picture is refused below, not waited on
    // until some writer opens it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENXIO) throw bad("is not a regular file");
    if (fd < 0) throw MachineError(fmt::format("cannot open picture '{}': {}", path, std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw bad("is not a regular file");
    }
    std::vector<uint8_t> file;
    try {
        file = ReadWhole(fd, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);

    const std::string kind = "is no binary 8-bit grey PGM file (P5, maxval up to 255)";
    int width = 0, height = 0, components = 0;
    if (!stbi_info_from_memory(file.data(), static_cast<int>(file.size()), &width, &height, &components))
        throw bad(fmt::format("{}: {}", kind, stbi_failure_reason()));
    if (components != kGrey || width <= 0 || height <= 0 ||
        stbi_is_16_bit_from_memory(file.data(), static_cast<int>(file.size())))
        throw bad(kind);
    const uint64_t count = uint64_t(width) * uint64_t(height);
    if (count > kMostPicturePixels)
        throw bad(fmt::format("is {} x {} pixels, more than the {} the simulator holds", width, height,
                              kMostPicturePixels));
    // The decoder takes a file that ends inside its pixels as whole and
    // leaves the missing ones undefined. Decoded twice, with room for
    // every pixel after the file in two different fills, a whole file gives
    // the same pixels both times and a short one shows where the fills
    // showed through.
    const Pixels dark = Decode(file, count, 0x00, width, height);
    const Pixels light = Decode(file, count, 0xFF, width, height);
    if (!dark || !light) throw bad(fmt::format("ends before its {} x {} pixels do", width, height));
    if (std::memcmp(dark.get(), light.get(), count) != 0)
        throw bad(fmt::format("ends before its {} x {} pixels do", width, height));
    GreyPicture picture;
    picture.width = static_cast<uint32_t>(width);
    picture.height = static_cast<uint32_t>(height);
    picture.pixels.assign(dark.get(), dark.get() + count);
    return picture;
}

}  // namespace orvane::sim
