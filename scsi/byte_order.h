// Multi-byte fields in both byte orders. SCSI puts its fields most
// significant byte first (CDB addresses and lengths, READ CAPACITY data,
// sense information); the PC and its images put them least significant
// byte first. `at` is the offset of the field's first byte; the caller sees
// to it that the whole field lies inside the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orvane::scsi {

constexpr uint16_t ReadBe16(std::span<const uint8_t> bytes, size_t at = 0) {
    return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

constexpr uint32_t ReadBe24(std::span<const uint8_t> bytes, size_t at = 0) {
    return uint32_t{bytes[at]} << 16 | uint32_t{bytes[at + 1]} << 8 | bytes[at + 2];
}

constexpr uint32_t ReadBe32(std::span<const uint8_t> bytes, size_t at = 0) {
    return uint32_t{bytes[at]} << 24 | ReadBe24(bytes, at + 1);
}

constexpr uint64_t ReadBe64(std::span<const uint8_t> bytes, size_t at = 0) {
    return uint64_t{ReadBe32(bytes, at)} << 32 | ReadBe32(bytes, at + 4);
}

constexpr uint16_t ReadLe16(std::span<const uint8_t> bytes, size_t at = 0) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

constexpr uint32_t ReadLe32(std::span<const uint8_t> bytes, size_t at = 0) {
    return ReadLe16(bytes, at) | uint32_t{ReadLe16(bytes, at + 2)} << 16;
}

constexpr void WriteBe16(std::span<uint8_t> bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<uint8_t>(value);
}

constexpr void WriteBe24(std::span<uint8_t> bytes, size_t at, uint32_t value) {
    bytes[at] = static_cast<uint8_t>(value >> 16);
    WriteBe16(bytes, at + 1, static_cast<uint16_t>(value));
}

constexpr void WriteBe32(std::span<uint8_t> bytes, size_t at, uint32_t value) {
    WriteBe16(bytes, at, static_cast<uint16_t>(value >> 16));
    WriteBe16(bytes, at + 2, static_cast<uint16_t>(value));
}

constexpr void WriteBe64(std::span<uint8_t> bytes, size_t at, uint64_t value) {
    WriteBe32(bytes, at, static_cast<uint32_t>(value >> 32));
    WriteBe32(bytes, at + 4, static_cast<uint32_t>(value));
}

constexpr void WriteLe16(std::span<uint8_t> bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

constexpr void WriteLe32(std::span<uint8_t> bytes, size_t at, uint32_t value) {
    WriteLe16(bytes, at, static_cast<uint16_t>(value));
    WriteLe16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

}  // namespace orvane::scsi
