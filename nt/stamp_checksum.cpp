// Writes the correct checksum into a linked kernel image, in place.
// Usage: stamp_checksum IMAGE
//
// Built with the host compiler inside the kernel build (the cross linker
// cannot compute the field itself). A file that is not a PE image is refused
// with a message and left untouched.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "nt/pe_checksum.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: stamp_checksum IMAGE\n");
        return 2;
    }
    const char* path = argv[1];
    std::vector<uint8_t> image;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "stamp_checksum: cannot open %s\n", path);
            return 1;
        }
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) {
            std::fprintf(stderr, "stamp_checksum: cannot read %s\n", path);
            return 1;
        }
    }
    const auto field = orvane::pe::ChecksumFieldOffset(image);
    if (!field) {
        std::fprintf(stderr, "stamp_checksum: %s is not a PE image with an optional header\n",
                     path);
        return 1;
    }
    const uint32_t checksum = orvane::pe::ImageChecksum(image, *field);
    for (size_t i = 0; i < orvane::pe::kChecksumFieldSize; ++i) {
        image[*field + i] = static_cast<uint8_t>(checksum >> (8 * i));
    }
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(*field));
    out.write(reinterpret_cast<const char*>(&image[*field]),
              static_cast<std::streamsize>(orvane::pe::kChecksumFieldSize));
    out.flush();
    if (!out) {
        std::fprintf(stderr, "stamp_checksum: cannot write %s\n", path);
        return 1;
    }
    return 0;
}
