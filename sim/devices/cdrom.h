// The CD-ROM drive (device type 5, removable): 2048-byte blocks, read only,
// over an image file or a small built-in disc of many short tracks, so that a
// full table of contents fills the largest allocation an initiator asks for.
#pragma once

#include <memory>
#include <optional>

#include "sim/scsi/command_target.h"
#include "sim/devices/image_file.h"

namespace orvane::sim {

class Cdrom final : public CommandTarget {
public:
    static constexpr uint32_t kBlockSize = 2048;
    // The built-in disc: 99 tracks (the most a disc can have) of 4 blocks.
    static constexpr uint32_t kBuiltInTracks = 99;
    static constexpr uint32_t kBlocksPerBuiltInTrack = 4;

    Cdrom(Wiring& wiring, uint8_t id, const DeviceConfig& config);

    DeviceKind Kind() const override { return DeviceKind::Cdrom; }
    std::span<uint8_t> Medium() override { return medium_; }

    // Byte at offset i of block lba on the built-in disc.
    static uint8_t BuiltInByte(uint32_t lba, uint32_t offset);

    // The disc taken out: commands that need it report NOT READY, MEDIUM
    // NOT PRESENT. Put back in (the same disc), the next command meets
    // UNIT ATTENTION, MEDIUM MAY HAVE CHANGED.
    void RemoveMedium();
    void InsertMedium();

private:
    Reply Execute(std::span<const uint8_t> cdb) override;
    Identity Identify() const override;
    Reply TestUnitReady() override;
    std::optional<Reply> MediumChange();
    Reply ReadToc(std::span<const uint8_t> cdb);
    uint32_t Blocks() const { return static_cast<uint32_t>(medium_.size() / kBlockSize); }

    std::unique_ptr<ImageFile> image_;
    std::vector<uint8_t> medium_;
    uint32_t tracks_ = 1;
    bool mediumPresent_ = true;
    bool mediumChanged_ = false;
};

}  // namespace orvane::sim
