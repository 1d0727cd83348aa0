#include "tools/inquiry_text.h"

#include <array>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/text_format.h"

namespace orvane::tools {
namespace {

constexpr std::array<const char*, 10> kDeviceTypes = {
    "disk",   "tape",    "printer", "processor", "worm",
    "cd/dvd", "scanner", "optical", "changer",   "comms",
};
constexpr uint8_t kNoDeviceType = 0x1F;

// Byte offsets and bits of the standard data.
constexpr size_t kRemovableByte = 1;
constexpr uint8_t kRemovableBit = 0x80;
constexpr size_t kVersionByte = 2;
constexpr size_t kFormatByte = 3;
constexpr size_t kAdditionalLengthByte = 4;
constexpr size_t kFlagsByte = 7;

struct FlagBit {
    uint8_t bit;
    const char* name;
};
// Printed in this order, highest bit first. Bit 0x04 has no entry and so never shows in the text.
constexpr FlagBit kFlagBits[] = {
    {0x80, "RelAdr"}, {0x40, "WBus32"}, {0x20, "WBus16"}, {0x10, "Sync"},
    {0x08, "Linked"}, {0x02, "CmdQue"}, {0x01, "SftRe"},
};

uint8_t ByteAt(const host::InquiryData& data, size_t offset) {
    return offset < data.bytes.size() ? data.bytes[offset] : 0;
}

// The standards a version value claims, by its ANSI field (bits 2-0).
constexpr std::array<const char*, 8> kAnsiVersions = {
    "no conformance claimed", "SCSI-1", "SCSI-2", "SPC", "SPC-2", "SPC-3", "SPC-4", "SPC-5",
};
// Before SPC the byte was three fields: ISO (bits 7-6), ECMA (bits 5-3)
// and ANSI (bits 2-0), and a device could claim ECMA version 1 and ISO
// versions 1 or 2 beside an ANSI version up to 4; every other value with
// those upper bits set was never given a meaning.
constexpr uint8_t kEcmaShift = 3;
constexpr uint8_t kIsoShift = 6;
constexpr uint8_t kFieldAnsi = 0x07;
constexpr uint8_t kLastSplitAnsiVersion = 4;
constexpr uint8_t kLastEcmaVersion = 1;
constexpr uint8_t kLastIsoVersion = 2;

}  // namespace

std::string VersionName(uint8_t version) {
    const uint8_t ansi = version & kFieldAnsi;
    const uint8_t ecma = (version >> kEcmaShift) & kFieldAnsi;
    const uint8_t iso = version >> kIsoShift;
    if (ecma == 0 && iso == 0) {
        return kAnsiVersions[ansi];
    }
    if (ecma > kLastEcmaVersion || iso > kLastIsoVersion || ansi > kLastSplitAnsiVersion) {
        return "reserved";
    }
    std::string name = iso != 0 ? fmt::format("ISO version {}", iso) : "";
    if (ecma != 0) {
        name += fmt::format("{}ECMA version {}", name.empty() ? "" : ", ", ecma);
    }
    if (ansi != 0) {
        name += fmt::format(", ANSI {}", kAnsiVersions[ansi]);
    }
    return name;
}

std::string DeviceTypeName(uint8_t deviceType) {
    if (deviceType < kDeviceTypes.size()) {
        return kDeviceTypes[deviceType];
    }
    if (deviceType == kNoDeviceType) {
        return "no device";
    }
    return fmt::format("type 0x{:02x}", deviceType);
}

std::string InquiryText(const host::InquiryData& data) {
    std::string flags;
    for (const auto& flag : kFlagBits) {
        flags += fmt::format("{}{}={}", flags.empty() ? "" : " ", flag.name,
                             (ByteAt(data, kFlagsByte) & flag.bit) != 0 ? 1 : 0);
    }
    const uint8_t version = ByteAt(data, kVersionByte);
    std::string text;
    text += fmt::format("standard INQUIRY: {}\n", Counted(data.bytes.size(), "byte"));
    text += fmt::format("  Peripheral qualifier: {}, device type: {} ({})\n", data.Qualifier(),
                        data.DeviceType(), DeviceTypeName(data.DeviceType()));
    text += fmt::format("  Removable medium: {}\n",
                        (ByteAt(data, kRemovableByte) & kRemovableBit) ? "yes" : "no");
    text += fmt::format("  Version: 0x{:02x} ({}), response data format: {}\n", version,
                        VersionName(version), ByteAt(data, kFormatByte) & 0x0F);
    text += fmt::format("  Additional length: {}\n", ByteAt(data, kAdditionalLengthByte));
    text += fmt::format("  Flags: {}\n", flags);
    text += fmt::format("  Vendor identification: {}\n", data.vendor);
    text += fmt::format("  Product identification: {}\n", data.product);
    text += fmt::format("  Product revision level: {}\n", data.revision);
    return text;
}

nlohmann::json InquiryJson(const host::InquiryData& data) {
    return {
        {"qualifier", data.Qualifier()},
        {"device_type", data.DeviceType()},
        {"device_type_name", DeviceTypeName(data.DeviceType())},
        {"removable", (ByteAt(data, kRemovableByte) & kRemovableBit) != 0},
        {"version", ByteAt(data, kVersionByte)},
        {"version_name", VersionName(ByteAt(data, kVersionByte))},
        {"response_data_format", ByteAt(data, kFormatByte) & 0x0F},
        {"vendor", data.vendor},
        {"product", data.product},
        {"revision", data.revision},
        {"bytes", HexString(data.bytes)},
    };
}

}  // namespace orvane::tools
