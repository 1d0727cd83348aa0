// The scanner (device type 6): slow per byte, with the SCSI-2 scanner
// commands SET WINDOW, SCAN and READ over a built-in test pattern or a
// picture of the user's, and a vendor command (0xD0-0xDF) that returns a
// status block.
#pragma once

#include <optional>

#include "sim/devices/picture_file.h"
#include "sim/scsi/command_target.h"

namespace orvane::sim {

class Scanner final : public CommandTarget {
public:
    // The window before any SET WINDOW: 256 lines of 256 bytes.
    static constexpr uint32_t kDefaultBytesPerLine = 256;
    static constexpr uint32_t kDefaultLines = 256;
    static constexpr uint32_t kStatusBlockLength = 16;
    // A picture lies on the glass at this resolution, one pixel a dot: a
    // scan at it gives the picture's own pixels back, a finer one repeats
    // them, a coarser one skips some. Beyond the picture the glass is white.
    static constexpr uint32_t kPictureDpi = 100;
    static constexpr uint8_t kWhite = 255;

    // config.image: a PGM picture to scan instead of the test pattern.
    // Throws MachineError for a picture that cannot be read.
    Scanner(Wiring& wiring, uint8_t id, const DeviceConfig& config);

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
    // Byte i of the scan: the test pattern's, or the picture's pixel under it.
    uint8_t ScanByte(uint64_t i) const;

    std::optional<GreyPicture> picture_;
    uint32_t bytesPerLine_ = kDefaultBytesPerLine;
    uint32_t lines_ = kDefaultLines;
    uint32_t xResolution_ = kPictureDpi;
    uint32_t yResolution_ = kPictureDpi;
    bool scanning_ = false;
    uint64_t position_ = 0;
};

}  // namespace orvane::sim
