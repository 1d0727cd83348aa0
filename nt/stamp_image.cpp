// Writes the time stamp and then the correct checksum into a linked kernel
// image, in place.
// Usage: stamp_image IMAGE SECONDS
//
// SECONDS (since 1970) is the time of the commit the image is built from, so
// the same sources give the same bytes while a dump or a symbol store can
// still tell one build from another. Built with the host compiler inside the
// kernel build (the cross linker writes no reproducible stamp and cannot
// compute the checksum). A file that is not a PE image, or a time that is
// not a number of seconds a PE header can hold, is refused with a message
// and the file left untouched.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "nt/pe_checksum.h"

namespace {

// The file header's TimeDateStamp, just after its machine and section count.
constexpr size_t kTimeDateStampOffset = 4;

void Put32(std::vector<uint8_t>& image, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: stamp_image IMAGE SECONDS\n");
        return 2;
    }
    const char* path = argv[1];
    uint32_t seconds = 0;
    const char* text = argv[2];
    const auto [end, error] = std::from_chars(text, text + std::strlen(text), seconds);
    if (error != std::errc() || *end != '\0' || seconds == 0) {
        std::fprintf(stderr, "stamp_image: time '%s' is not a number of seconds from 1 to %u\n", text,
                     UINT32_MAX);
        return 2;
    }
    std::vector<uint8_t> image;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "stamp_image: cannot open %s\n", path);
            return 1;
        }
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) {
            std::fprintf(stderr, "stamp_image: cannot read %s\n", path);
            return 1;
        }
    }
    const auto field = orvane::pe::ChecksumFieldOffset(image);
    if (!field) {
        std::fprintf(stderr, "stamp_image: %s is not a PE image with an optional header\n", path);
        return 1;
    }
    // The checksum field's offset is found through the file header, so both lie in the file.
    const size_t fileHeader = orvane::pe::ReadLittle32(image, orvane::pe::kDosNewHeaderOffsetField) +
                              orvane::pe::kSignatureSize;
    Put32(image, fileHeader + kTimeDateStampOffset, seconds);
    Put32(image, *field, orvane::pe::ImageChecksum(image, *field));
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    out.flush();
    if (!out) {
        std::fprintf(stderr, "stamp_image: cannot write %s\n", path);
        return 1;
    }
    return 0;
}
