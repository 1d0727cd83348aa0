#include "scsi/sense.h"

#include <fmt/format.h>

#include "scsi/byte_order.h"

namespace orvane::scsi {
namespace {

// The bytes after the additional sense length byte.
constexpr uint8_t kAdditionalLength = kFixedSenseLength - 8;
constexpr uint8_t kCurrentError = 0x70;
constexpr uint8_t kDeferredError = 0x71;
constexpr uint8_t kValidBit = 0x80;
constexpr uint8_t kFilemarkBit = 0x80;
constexpr uint8_t kEndOfMediumBit = 0x40;
constexpr uint8_t kIncorrectLengthBit = 0x20;
// A target may stop short after the key.
constexpr size_t kKeyByte = 2;
constexpr size_t kInformationByte = 3;
constexpr size_t kAdditionalLengthByte = 7;
constexpr size_t kAscByte = 12;
constexpr size_t kAscqByte = 13;

}  // namespace

std::vector<uint8_t> Sense::Bytes() const {
    std::vector<uint8_t> b(kFixedSenseLength, 0);
    b[0] = static_cast<uint8_t>((deferred ? kDeferredError : kCurrentError) | (information ? kValidBit : 0));
    b[kKeyByte] = static_cast<uint8_t>(key | (filemark ? kFilemarkBit : 0) | (endOfMedium ? kEndOfMediumBit : 0) |
                                       (incorrectLength ? kIncorrectLengthBit : 0));
    WriteBe32(b, kInformationByte, information.value_or(0));
    b[kAdditionalLengthByte] = kAdditionalLength;
    b[kAscByte] = asc;
    b[kAscqByte] = ascq;
    return b;
}

Sense Sense::Fields(std::span<const uint8_t> bytes) {
    Sense sense;
    if (bytes.size() > kKeyByte) sense.key = bytes[kKeyByte] & 0x0F;
    if (bytes.size() > kAscByte) sense.asc = bytes[kAscByte];
    if (bytes.size() > kAscqByte) sense.ascq = bytes[kAscqByte];
    return sense;
}

std::optional<Sense> Sense::Parse(std::span<const uint8_t> bytes) {
    if (bytes.size() <= kKeyByte) return std::nullopt;
    const uint8_t response = bytes[0] & 0x7F;
    if (response != kCurrentError && response != kDeferredError) return std::nullopt;
    Sense sense = Fields(bytes);
    sense.deferred = response == kDeferredError;
    sense.filemark = (bytes[kKeyByte] & kFilemarkBit) != 0;
    sense.endOfMedium = (bytes[kKeyByte] & kEndOfMediumBit) != 0;
    sense.incorrectLength = (bytes[kKeyByte] & kIncorrectLengthBit) != 0;
    if ((bytes[0] & kValidBit) != 0 && bytes.size() >= kInformationByte + 4) {
        sense.information = ReadBe32(bytes, kInformationByte);
    }
    return sense;
}

std::string DescribeSense(const Sense& sense) {
    std::string line = fmt::format("{}: {} (asc 0x{:02X}, ascq 0x{:02X})", SenseKeyName(sense.key),
                                   AdditionalSenseText(sense.asc, sense.ascq), sense.asc, sense.ascq);
    if (sense.information) line += fmt::format(", information 0x{:08X}", *sense.information);
    if (sense.deferred) line += ", deferred";
    return line;
}

}  // namespace orvane::scsi
