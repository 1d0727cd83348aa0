// The checksum of a PE image, as the system's loader verifies it for boot
// drivers: a 16-bit one's-complement style sum of the whole file (the
// checksum field counted as zero), carries folded back in, plus the file's
// length. GNU ld leaves the field zero; the kernel build stamps it.
//
// Host code only: the checksum stamper of the kernel build and the image
// checks of the test suite share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace orvane::pe {

// Offsets in the image headers the checksum needs.
inline constexpr size_t kDosNewHeaderOffsetField = 0x3C;  // e_lfanew
inline constexpr size_t kSignatureSize = 4;               // "PE\0\0"
inline constexpr size_t kFileHeaderSize = 20;
inline constexpr size_t kFileHeaderOptionalSizeOffset = 16;  // SizeOfOptionalHeader
inline constexpr size_t kOptionalHeaderChecksumOffset = 64;
inline constexpr size_t kChecksumFieldSize = 4;

inline uint32_t ReadLittle32(std::span<const uint8_t> bytes, size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

// Where the checksum field of the optional header lies, or nothing when the
// bytes are not a PE image long enough to hold one.
inline std::optional<size_t> ChecksumFieldOffset(std::span<const uint8_t> image) {
    if (image.size() < kDosNewHeaderOffsetField + 4 || image[0] != 'M' || image[1] != 'Z') {
        return std::nullopt;
    }
    const size_t newHeader = ReadLittle32(image, kDosNewHeaderOffsetField);
    if (newHeader > image.size() || image.size() - newHeader < kSignatureSize) return std::nullopt;
    if (image[newHeader] != 'P' || image[newHeader + 1] != 'E' || image[newHeader + 2] != 0 ||
        image[newHeader + 3] != 0) {
        return std::nullopt;
    }
    const size_t fileHeader = newHeader + kSignatureSize;
    if (image.size() - fileHeader < kFileHeaderSize) return std::nullopt;
    const size_t optionalSize = image[fileHeader + kFileHeaderOptionalSizeOffset] |
                                image[fileHeader + kFileHeaderOptionalSizeOffset + 1] << 8;
    if (optionalSize < kOptionalHeaderChecksumOffset + kChecksumFieldSize) return std::nullopt;
    const size_t field = fileHeader + kFileHeaderSize + kOptionalHeaderChecksumOffset;
    if (image.size() - fileHeader - kFileHeaderSize <
        kOptionalHeaderChecksumOffset + kChecksumFieldSize) {
        return std::nullopt;
    }
    return field;
}

// The checksum of the image with the 4 bytes at checksumField taken as zero.
inline uint32_t ImageChecksum(std::span<const uint8_t> image, size_t checksumField) {
    auto byteAt = [&](size_t offset) -> uint32_t {
        const bool inField = offset >= checksumField && offset - checksumField < kChecksumFieldSize;
        return inField ? 0u : image[offset];
    };
    uint32_t sum = 0;
    for (size_t offset = 0; offset < image.size(); offset += 2) {
        const uint32_t high = offset + 1 < image.size() ? byteAt(offset + 1) : 0u;
        sum += byteAt(offset) | high << 8;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return sum + static_cast<uint32_t>(image.size());
}

}  // namespace orvane::pe
