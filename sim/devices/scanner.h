// The scanner (device type 6): slow per byte, with the SCSI-2 scanner
// commands SET WINDOW, SCAN and READ over a built-in test pattern, and a
// vendor command (0xD0-0xDF) that returns a status block.
#pragma once

#include "sim/scsi/command_target.h"

namespace orvane::sim {

class Scanner final : public CommandTarget {
public:
    // The window before any SET WINDOW: 256 lines of 256 bytes.
    static constexpr uint32_t kDefaultBytesPerLine = 256;
    static constexpr uint32_t kDefaultLines = 256;
    static constexpr uint32_t kStatusBlockLength = 16;

    Scanner(Wiring& wiring, uint8_t id, const DeviceConfig& config)
        : CommandTarget(wiring, id, config) {}

    DeviceKind Kind() const override { return DeviceKind::Scanner; }

    // Byte i of a scanned image with lines of bytesPerLine bytes.
    static uint8_t PatternByte(uint32_t bytesPerLine, uint64_t i) {
        return static_cast<uint8_t>(i / bytesPerLine + i % bytesPerLine);
    }

private:
    Reply Execute(std::span<const uint8_t> cdb) override;
    Reply Receive(std::span<const uint8_t> cdb, std::span<const uint8_t> data) override;
    Identity Identify() const override;
    Reply Read(std::span<const uint8_t> cdb);
    Reply StatusBlock(std::span<const uint8_t> cdb) const;
    uint64_t ImageBytes() const { return uint64_t{bytesPerLine_} * lines_; }

    uint32_t bytesPerLine_ = kDefaultBytesPerLine;
    uint32_t lines_ = kDefaultLines;
    bool scanning_ = false;
    uint64_t position_ = 0;
};

}  // namespace orvane::sim
