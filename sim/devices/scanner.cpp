#include "sim/devices/scanner.h"

#include <algorithm>

#include "scsi/byte_order.h"
#include "scsi/opcodes.h"

namespace orvane::sim {

namespace {
constexpr uint32_t kWindowHeaderLength = 8;
constexpr uint32_t kWindowDescriptorMinimum = 27;  // up to bits per pixel
constexpr uint32_t kMeasurementUnit = 1200;        // window sizes are in 1/1200 inch
constexpr uint8_t kImageData = 0x00;               // READ data type code
constexpr uint32_t kPictureBitsPerPixel = 8;       // a picture is scanned in 8-bit grey
}  // namespace

Scanner::Scanner(Wiring& wiring, uint8_t id, const DeviceConfig& config)
    : CommandTarget(wiring, id, config) {
    if (!config.image.empty()) picture_ = ReadPgm(config.image);
}

uint8_t Scanner::ScanByte(uint64_t i) const {
    if (!picture_) return PatternByte(bytesPerLine_, i);
    const uint64_t x = i % bytesPerLine_ * kPictureDpi / xResolution_;
    const uint64_t y = i / bytesPerLine_ * kPictureDpi / yResolution_;
    if (x >= picture_->width || y >= picture_->height) return kWhite;
    return picture_->At(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
}

Identity Scanner::Identify() const {
    return Identity{.deviceType = 6, .vendor = "ORVANE", .product = "SIM SCANNER",
                    .revision = "1.0"};
}

Reply Scanner::Execute(std::span<const uint8_t> cdb) {
    if ((cdb[0] & 0xF0) == 0xD0) return StatusBlock(cdb);
    switch (cdb[0]) {
    case scsi::op::kSetWindow: {
        const uint32_t length = scsi::ReadBe24(cdb, 6);
        if (length < kWindowHeaderLength + kWindowDescriptorMinimum)
            return Check(scsi::sense_key::kIllegalRequest, scsi::asc::kParameterListLength);
        return Reply{.dataOut = length};
    }
    case scsi::op::kScan:
        // The window list follows as data out; this scanner has window 0 only.
        if (cdb[4] != 0) return Reply{.dataOut = cdb[4]};
        scanning_ = true;
        position_ = 0;
        return {};
    case scsi::op::kScannerRead:
        return Read(cdb);
    default:
        return Unsupported();
    }
}

Reply Scanner::Receive(std::span<const uint8_t> cdb, std::span<const uint8_t> data) {
    if (cdb[0] == scsi::op::kScan) {
        for (uint8_t window : data)
            if (window != 0) return Check(scsi::sense_key::kIllegalRequest, scsi::asc::kInvalidFieldInParameters);
        scanning_ = true;
        position_ = 0;
        return {};
    }
    if (cdb[0] != scsi::op::kSetWindow) return {};
    // The first window descriptor: resolutions, width and length, bits per pixel.
    const auto w = data.subspan(kWindowHeaderLength);
    const uint32_t xResolution = scsi::ReadBe16(w, 2);
    const uint32_t yResolution = scsi::ReadBe16(w, 4);
    const uint32_t width = scsi::ReadBe32(w, 14);
    const uint32_t length = scsi::ReadBe32(w, 18);
    const uint32_t bitsPerPixel = w[26];
    const uint64_t pixels = uint64_t{width} * xResolution / kMeasurementUnit;
    const uint64_t lines = uint64_t{length} * yResolution / kMeasurementUnit;
    const uint64_t bytesPerLine = (pixels * bitsPerPixel + 7) / 8;
    if (bytesPerLine == 0 || lines == 0 || bytesPerLine > 0xFFFF || lines > 0xFFFF)
        return Check(scsi::sense_key::kIllegalRequest, scsi::asc::kInvalidFieldInParameters);
    // A picture's pixels are bytes; no other depth has its grey levels.
    if (picture_ && bitsPerPixel != kPictureBitsPerPixel)
        return Check(scsi::sense_key::kIllegalRequest, scsi::asc::kInvalidFieldInParameters);
    bytesPerLine_ = static_cast<uint32_t>(bytesPerLine);
    lines_ = static_cast<uint32_t>(lines);
    xResolution_ = xResolution;
    yResolution_ = yResolution;
    scanning_ = false;
    return {};
}

Reply Scanner::Read(std::span<const uint8_t> cdb) {
    if (cdb[2] != kImageData) return InvalidField();
    if (!scanning_) return Check(scsi::sense_key::kIllegalRequest, scsi::asc::kCommandSequence);
    const uint32_t asked = scsi::ReadBe24(cdb, 6);
    const uint64_t count = std::min<uint64_t>(asked, ImageBytes() - position_);
    std::vector<uint8_t> data(count);
    for (uint64_t i = 0; i < count; ++i) data[i] = ScanByte(position_ + i);
    position_ += count;
    if (count == asked) return Reply{.dataIn = std::move(data)};
    // The image ended first: what there was, then CHECK CONDITION with the
    // residue in the information field.
    Reply ended = Check(scsi::Sense{.key = scsi::sense_key::kNoSense,
                                    .information = static_cast<uint32_t>(asked - count),
                                    .endOfMedium = true});
    ended.dataIn = std::move(data);
    return ended;
}

Reply Scanner::StatusBlock(std::span<const uint8_t> cdb) const {
    std::vector<uint8_t> b(kStatusBlockLength, 0);
    b[0] = cdb[0];
    b[1] = scanning_ ? 1 : 0;
    const uint64_t remaining = scanning_ ? ImageBytes() - position_ : 0;
    scsi::WriteBe32(b, 2, static_cast<uint32_t>(position_));
    scsi::WriteBe32(b, 6, static_cast<uint32_t>(remaining));
    b[10] = static_cast<uint8_t>(bytesPerLine_ >> 8);
    b[11] = static_cast<uint8_t>(bytesPerLine_);
    b[12] = static_cast<uint8_t>(lines_ >> 8);
    b[13] = static_cast<uint8_t>(lines_);
    return Data(std::move(b), cdb[4]);
}

}  // namespace orvane::sim
