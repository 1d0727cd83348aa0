#include "sim/devices/cdrom.h"

#include "scsi/byte_order.h"
#include "scsi/opcodes.h"

namespace orvane::sim {

namespace {
constexpr uint8_t kLeadOut = 0xAA;
constexpr uint8_t kDataTrackControl = 0x14;  // ADR 1, data track
constexpr uint8_t kMsfBit = 0x02;
constexpr uint32_t kMsfOffsetFrames = 150;   // the two-second pregap

void PutAddress(std::vector<uint8_t>& b, uint32_t lba, bool msf) {
    if (!msf) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(lba >> (24 - 8 * i)));
        return;
    }
    const uint32_t frames = lba + kMsfOffsetFrames;
    b.insert(b.end(), {0x00, static_cast<uint8_t>(frames / (75 * 60)),
                       static_cast<uint8_t>(frames / 75 % 60), static_cast<uint8_t>(frames % 75)});
}
}  // namespace

uint8_t Cdrom::BuiltInByte(uint32_t lba, uint32_t offset) {
    // The block number first, so a misplaced block is easy to spot.
    if (offset < 4) return static_cast<uint8_t>(lba >> (24 - 8 * offset));
    return static_cast<uint8_t>(lba * 7 + offset);
}

Cdrom::Cdrom(Wiring& wiring, uint8_t id, const DeviceConfig& config)
    : CommandTarget(wiring, id, config) {
    if (config.image.empty()) {
        const uint32_t blocks = kBuiltInTracks * kBlocksPerBuiltInTrack;
        medium_.resize(uint64_t{blocks} * kBlockSize);
        for (uint32_t lba = 0; lba < blocks; ++lba)
            for (uint32_t i = 0; i < kBlockSize; ++i)
                medium_[uint64_t{lba} * kBlockSize + i] = BuiltInByte(lba, i);
        tracks_ = kBuiltInTracks;
    } else {
        image_ = std::make_unique<ImageFile>(config.image, false, config.sizeBytes, kBlockSize);
        medium_ = image_->ReadAll();
        tracks_ = 1;
    }
}

Identity Cdrom::Identify() const {
    return Identity{.deviceType = 5, .removable = true, .vendor = "ORVANE",
                    .product = "SIM CD-ROM", .revision = "1.0"};
}

void Cdrom::RemoveMedium() {
    mediumPresent_ = false;
    mediumChanged_ = false;
}

void Cdrom::InsertMedium() {
    mediumPresent_ = true;
    mediumChanged_ = true;
}

// A disc put in is announced once, to whatever command comes next; with no
// disc, only the commands that need it fail.
std::optional<Reply> Cdrom::MediumChange() {
    if (mediumChanged_) {
        mediumChanged_ = false;
        return Check(scsi::sense_key::kUnitAttention, scsi::asc::kMediumChanged);
    }
    return std::nullopt;
}

Reply Cdrom::TestUnitReady() {
    if (std::optional<Reply> changed = MediumChange()) return *changed;
    if (!mediumPresent_) return Check(scsi::sense_key::kNotReady, scsi::asc::kMediumNotPresent);
    return {};
}

Reply Cdrom::Execute(std::span<const uint8_t> cdb) {
    if (std::optional<Reply> changed = MediumChange()) return *changed;
    const bool needsDisc = cdb[0] == scsi::op::kReadCapacity10 || cdb[0] == scsi::op::kRead10 ||
                           cdb[0] == scsi::op::kReadToc;
    if (needsDisc && !mediumPresent_) return Check(scsi::sense_key::kNotReady, scsi::asc::kMediumNotPresent);
    switch (cdb[0]) {
    case scsi::op::kReadCapacity10:
        return Capacity(cdb, Blocks(), kBlockSize);
    case scsi::op::kRead10: {
        if (RelativeAddress(cdb)) return InvalidField();
        const uint64_t lba = scsi::ReadBe32(cdb, 2);
        const uint32_t count = scsi::ReadBe16(cdb, 7);
        if (lba + count > Blocks()) return Check(scsi::sense_key::kIllegalRequest, scsi::asc::kLbaOutOfRange);
        const auto first = medium_.begin() + static_cast<ptrdiff_t>(lba * kBlockSize);
        return Reply{.dataIn = std::vector<uint8_t>(first, first + uint64_t{count} * kBlockSize)};
    }
    case scsi::op::kWrite6:
    case scsi::op::kWrite10:
        return Check(scsi::sense_key::kDataProtect, scsi::asc::kWriteProtected);
    case scsi::op::kReadToc:
        return ReadToc(cdb);
    case scsi::op::kModeSense6:
        return BlockModeSense(cdb, Blocks(), kBlockSize, true);
    case scsi::op::kStartStopUnit:
        return {};
    default:
        return Unsupported();
    }
}

Reply Cdrom::ReadToc(std::span<const uint8_t> cdb) {
    const bool msf = cdb[1] & kMsfBit;
    const uint8_t start = cdb[6];
    const uint32_t allocation = scsi::ReadBe16(cdb, 7);
    if (start > tracks_ && start != kLeadOut) return InvalidField();
    const uint32_t blocksPerTrack = tracks_ == 1 ? Blocks() : kBlocksPerBuiltInTrack;
    std::vector<uint8_t> b = {0, 0, 1, static_cast<uint8_t>(tracks_)};
    const auto descriptor = [&](uint8_t track, uint32_t lba) {
        b.insert(b.end(), {0x00, kDataTrackControl, track, 0x00});
        PutAddress(b, lba, msf);
    };
    if (start != kLeadOut)
        for (uint32_t t = start ? start : 1; t <= tracks_; ++t)
            descriptor(static_cast<uint8_t>(t), (t - 1) * blocksPerTrack);
    descriptor(kLeadOut, Blocks());
    const uint32_t length = static_cast<uint32_t>(b.size() - 2);
    b[0] = static_cast<uint8_t>(length >> 8);
    b[1] = static_cast<uint8_t>(length);
    return Data(std::move(b), allocation);
}

}  // namespace orvane::sim
