// The disk (device type 0): 512-byte blocks over an image file or memory.
#pragma once

#include <memory>
#include <optional>

#include "sim/scsi/command_target.h"
#include "sim/devices/image_file.h"
#include "sim/devices/zero_pages.h"

namespace orvane::sim {

class Disk final : public CommandTarget {
public:
    static constexpr uint32_t kBlockSize = 512;
    static constexpr uint64_t kDefaultSize = 64ull << 20;
    static constexpr uint32_t kBufferSize = 64 * 1024;  // READ/WRITE BUFFER, data mode
    // The medium is held in memory; larger disks are refused when the machine is built.
    static constexpr uint64_t kMaxSize = 4ull << 30;

    // Throws MachineError for an image that cannot serve as this disk.
    Disk(Wiring& wiring, uint8_t id, const DeviceConfig& config);

    DeviceKind Kind() const override { return DeviceKind::Disk; }
    std::span<uint8_t> Medium() override { return medium_.Bytes(); }
    // Makes the image's writes durable; false when they may not be (the
    // reason is then the image's fault).
    bool Flush();
    // What went wrong with the image since the last call, or empty: the
    // system's reason behind a MEDIUM ERROR, for the user to read.
    std::string TakeFault();

private:
    Reply Execute(std::span<const uint8_t> cdb) override;
    Reply Receive(std::span<const uint8_t> cdb, std::span<const uint8_t> data) override;
    Identity Identify() const override;
    Reply TestUnitReady() override;
    // NOT READY while spinning up after power-on or stopped; nothing when ready.
    std::optional<Reply> NotReady();

    // Start block and count of a READ, WRITE or VERIFY, or nothing when out of range.
    struct Extent {
        uint64_t lba;
        uint32_t blocks;
    };
    static Extent ExtentOf(std::span<const uint8_t> cdb);
    bool InRange(const Extent& e) const { return e.lba + e.blocks <= medium_.size() / kBlockSize; }
    // ILLEGAL REQUEST, LBA OUT OF RANGE, the first block past the medium in
    // the information field.
    Reply OutOfRange(const Extent& e);
    Reply ReadBuffer(std::span<const uint8_t> cdb);
    // The lowest block of the extent that cannot be read, if any.
    std::optional<uint64_t> FirstBadBlock(const Extent& e) const;
    // MEDIUM ERROR, UNRECOVERED READ ERROR, with the block that failed in
    // the information field, as a disk names the first block it could not
    // read.
    Reply UnreadableBlock(uint64_t lba);
    // MEDIUM ERROR for a request on an image that no longer has its size.
    std::optional<Reply> ImageChanged(uint8_t opcode);


    std::unique_ptr<ImageFile> image_;
    // Blank until written: a disk in memory costs only what was written to it.
    ZeroPages medium_;
    // WRITE answers DATA PROTECT; MODE SENSE shows it.
    bool writeProtected_ = false;
    std::vector<uint8_t> buffer_;
    uint64_t readyAtNs_;
    bool stopped_ = false;  // by START STOP UNIT, until started again
    std::vector<uint64_t> badBlocks_;
    bool faultPending_ = false;
};

}  // namespace orvane::sim
