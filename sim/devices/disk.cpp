#include "sim/devices/disk.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "scsi/byte_order.h"
#include "scsi/opcodes.h"

namespace orvane::sim {

namespace {
constexpr uint8_t kBufferDataMode = 0x02;
constexpr uint8_t kBufferDescriptorMode = 0x03;
constexpr uint8_t kVerifyByteCheck = 0x02;
constexpr uint8_t kStartBit = 0x01;  // START STOP UNIT byte 4
}  // namespace

Disk::Disk(Wiring& wiring, uint8_t id, const DeviceConfig& config)
    : CommandTarget(wiring, id, config), buffer_(kBufferSize, 0),
      readyAtNs_(config.timing.spinUpNs), badBlocks_(config.badBlocks) {
    if (config.sizeBytes % kBlockSize != 0)
        throw MachineError("disk size must be a whole number of 512-byte blocks");
    if (config.sizeBytes > kMaxSize)
        throw MachineError(fmt::format("a disk of {} bytes is larger than the {} bytes the "
                                       "simulator holds",
                                       config.sizeBytes, kMaxSize));
    if (config.image.empty()) {
        medium_ = ZeroPages(config.sizeBytes ? config.sizeBytes : kDefaultSize);
    } else {
        image_ = std::make_unique<ImageFile>(config.image, !config.readOnly, config.sizeBytes,
                                             kBlockSize);
        if (image_->Size() > kMaxSize)
            throw MachineError(fmt::format("image '{}' is larger than the {} bytes the simulator "
                                           "holds",
                                           config.image, kMaxSize));
        medium_ = ZeroPages(image_->Size());
        image_->ReadInto(medium_.Bytes());
    }
    writeProtected_ = config.readOnly || (image_ && !image_->Writable());
}

bool Disk::Flush() {
    if (!image_ || image_->Flush()) return true;
    faultPending_ = true;
    return false;
}

std::string Disk::TakeFault() {
    if (!faultPending_ || !image_) return {};
    faultPending_ = false;
    return image_->Fault();
}

std::optional<Reply> Disk::ImageChanged(uint8_t opcode) {
    if (!image_ || image_->SizeHolds()) return std::nullopt;
    faultPending_ = true;
    const bool write = opcode == scsi::op::kWrite6 || opcode == scsi::op::kWrite10 ||
                       opcode == scsi::op::kSynchronizeCache10;
    return Check(scsi::sense_key::kMediumError, write ? scsi::asc::kWriteError : scsi::asc::kUnrecoveredReadError);
}

Identity Disk::Identify() const {
    return Identity{.deviceType = 0, .vendor = "ORVANE", .product = "SIM DISK", .revision = "1.0"};
}

Disk::Extent Disk::ExtentOf(std::span<const uint8_t> cdb) {
    if (cdb[0] == scsi::op::kRead6 || cdb[0] == scsi::op::kWrite6) {
        const uint32_t count = cdb[4] ? cdb[4] : 256;
        return {scsi::ReadBe24(cdb, 1) & 0x1FFFFF, count};
    }
    return {scsi::ReadBe32(cdb, 2), scsi::ReadBe16(cdb, 7)};
}

std::optional<Reply> Disk::NotReady() {
    if (stopped_) return Check(scsi::sense_key::kNotReady, scsi::asc::kNotReady, scsi::ascq::kStartRequired);
    if (Now() < readyAtNs_) return Check(scsi::sense_key::kNotReady, scsi::asc::kNotReady, scsi::ascq::kBecomingReady);
    return std::nullopt;
}

Reply Disk::TestUnitReady() { return NotReady().value_or(Reply{}); }

Reply Disk::OutOfRange(const Extent& e) {
    const uint64_t blocks = medium_.size() / kBlockSize;
    return Check(scsi::Sense{.key = scsi::sense_key::kIllegalRequest, .asc = scsi::asc::kLbaOutOfRange,
                       .information = static_cast<uint32_t>(std::max(e.lba, blocks))});
}

Reply Disk::Execute(std::span<const uint8_t> cdb) {
    const uint8_t opcode = cdb[0];
    const bool ten = opcode == scsi::op::kRead10 || opcode == scsi::op::kWrite10 || opcode == scsi::op::kVerify10;
    if (ten && RelativeAddress(cdb)) return InvalidField();
    const bool medium = ten || opcode == scsi::op::kRead6 || opcode == scsi::op::kWrite6 ||
                        opcode == scsi::op::kReadCapacity10 || opcode == scsi::op::kSynchronizeCache10;
    if (medium) {
        if (std::optional<Reply> notReady = NotReady()) return *notReady;
        // Someone else shrank or grew the image: what the medium holds in
        // memory no longer matches the file, and a write past its new end
        // would grow it.
        if (std::optional<Reply> changed = ImageChanged(opcode)) return *changed;
    }
    switch (opcode) {
    case scsi::op::kReadCapacity10:
        return Capacity(cdb, medium_.size() / kBlockSize, kBlockSize);
    case scsi::op::kRead6:
    case scsi::op::kRead10: {
        const Extent e = ExtentOf(cdb);
        if (!InRange(e)) return OutOfRange(e);
        if (const std::optional<uint64_t> bad = FirstBadBlock(e)) return UnreadableBlock(*bad);
        const uint8_t* first = medium_.data() + e.lba * kBlockSize;
        return Reply{.dataIn = std::vector<uint8_t>(first, first + e.blocks * kBlockSize)};
    }
    case scsi::op::kWrite6:
    case scsi::op::kWrite10: {
        const Extent e = ExtentOf(cdb);
        if (!InRange(e)) return OutOfRange(e);
        if (writeProtected_) return Check(scsi::sense_key::kDataProtect, scsi::asc::kWriteProtected);
        return Reply{.dataOut = e.blocks * kBlockSize};
    }
    case scsi::op::kVerify10: {
        const Extent e = ExtentOf(cdb);
        if (!InRange(e)) return OutOfRange(e);
        if (cdb[1] & kVerifyByteCheck) return Reply{.dataOut = e.blocks * kBlockSize};
        return {};
    }
    case scsi::op::kSynchronizeCache10:
        if (!Flush()) return Check(scsi::sense_key::kMediumError, scsi::asc::kWriteError);
        return {};
    case scsi::op::kModeSense6:
        return BlockModeSense(cdb, medium_.size() / kBlockSize, kBlockSize, writeProtected_);
    case scsi::op::kStartStopUnit:
        stopped_ = !(cdb[4] & kStartBit);
        return {};
    case scsi::op::kReadBuffer:
        return ReadBuffer(cdb);
    case scsi::op::kWriteBuffer: {
        if ((cdb[1] & 0x1F) != kBufferDataMode || cdb[2] != 0) return InvalidField();
        const uint32_t offset = scsi::ReadBe24(cdb, 3);
        const uint32_t length = scsi::ReadBe24(cdb, 6);
        if (uint64_t{offset} + length > kBufferSize) return InvalidField();
        return Reply{.dataOut = length, .fromBuffer = true};
    }
    default:
        return Unsupported();
    }
}

std::optional<uint64_t> Disk::FirstBadBlock(const Extent& e) const {
    std::optional<uint64_t> first;
    for (const uint64_t bad : badBlocks_)
        if (bad >= e.lba && bad < e.lba + e.blocks && (!first || bad < *first)) first = bad;
    return first;
}

Reply Disk::UnreadableBlock(uint64_t lba) {
    // The request's blocks are addressed by a READ(6) or READ(10), so the
    // block fits the four bytes of the information field.
    return Check(scsi::Sense{.key = scsi::sense_key::kMediumError, .asc = scsi::asc::kUnrecoveredReadError,
                             .information = static_cast<uint32_t>(lba)});
}

Reply Disk::ReadBuffer(std::span<const uint8_t> cdb) {
    const uint32_t allocation = scsi::ReadBe24(cdb, 6);
    if ((cdb[1] & 0x1F) == kBufferDescriptorMode) {
        std::vector<uint8_t> d = {0x00, static_cast<uint8_t>(kBufferSize >> 16),
                                  static_cast<uint8_t>(kBufferSize >> 8),
                                  static_cast<uint8_t>(kBufferSize)};
        Reply r = Data(std::move(d), allocation);
        r.fromBuffer = true;
        return r;
    }
    if ((cdb[1] & 0x1F) != kBufferDataMode || cdb[2] != 0) return InvalidField();
    const uint32_t offset = scsi::ReadBe24(cdb, 3);
    if (uint64_t{offset} + allocation > kBufferSize) return InvalidField();
    return Reply{.dataIn = std::vector<uint8_t>(buffer_.begin() + offset,
                                                buffer_.begin() + offset + allocation),
                 .fromBuffer = true};
}

Reply Disk::Receive(std::span<const uint8_t> cdb, std::span<const uint8_t> data) {
    switch (cdb[0]) {
    case scsi::op::kWrite6:
    case scsi::op::kWrite10: {
        const uint64_t at = ExtentOf(cdb).lba * kBlockSize;
        // The file first: a write it refuses (a full file system, an I/O
        // error) must leave nothing in memory that a later read would see.
        if (image_ && !image_->Write(at, data, {medium_.data() + at, data.size()})) {
            faultPending_ = true;
            return Check(scsi::sense_key::kMediumError, scsi::asc::kWriteError);
        }
        std::memcpy(medium_.data() + at, data.data(), data.size());
        return {};
    }
    case scsi::op::kVerify10: {
        const uint64_t at = ExtentOf(cdb).lba * kBlockSize;
        if (std::memcmp(medium_.data() + at, data.data(), data.size()) != 0)
            return Check(scsi::sense_key::kMiscompare, scsi::asc::kMiscompare);
        return {};
    }
    case scsi::op::kWriteBuffer:
        std::memcpy(buffer_.data() + scsi::ReadBe24(cdb, 3), data.data(), data.size());
        return {};
    default:
        return {};
    }
}

}  // namespace orvane::sim
