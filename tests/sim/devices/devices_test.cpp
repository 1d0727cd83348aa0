// The devices' commands, each against its medium, by manual handshakes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <sys/stat.h>

#include "fixtures.h"
#include "port_hand.h"
#include "sim/devices/cdrom.h"
#include "sim/devices/scanner.h"

namespace orvane::sim::testing {
namespace {

constexpr uint8_t kGood = 0x00;
constexpr uint8_t kCheck = 0x02;

// A machine with one device at id 0, its power-on UNIT ATTENTION consumed.
struct Bench {
    explicit Bench(DeviceConfig device, int luns = 1) : machine(Make(std::move(device), luns)), hand(machine, kBase) {
        hand.Command(0, Cdb({0x00, 0, 0, 0, 0, 0}));
    }
    static MachineConfig Make(DeviceConfig device, int luns) {
        MachineConfig c = OnePort();
        device.luns = static_cast<uint8_t>(luns);
        c.targets[0] = std::move(device);
        return c;
    }
    CommandResult Run(std::vector<uint8_t> cdb, std::span<const uint8_t> out = {}) {
        return hand.Command(0, std::move(cdb), out);
    }
    // Sense key, additional sense code and qualifier of REQUEST SENSE.
    std::array<uint8_t, 3> Sense() {
        const CommandResult r = Run(Cdb({0x03, 0, 0, 0, 18, 0}));
        EXPECT_EQ(r.dataIn.size(), 18u);
        if (r.dataIn.size() < 14) return {0xFF, 0xFF, 0xFF};
        return {static_cast<uint8_t>(r.dataIn[2] & 0x0F), r.dataIn[12], r.dataIn[13]};
    }
    Machine machine;
    PortHand hand;
};

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
    return b;
}

class TempImage {
public:
    TempImage(size_t size, uint8_t fill) : path_(std::filesystem::temp_directory_path() /
                                                 ("orvane-sim-" + std::to_string(::getpid()) + "-" +
                                                  std::to_string(next_++) + ".img")) {
        std::ofstream(path_, std::ios::binary) << std::string(size, static_cast<char>(fill));
    }
    ~TempImage() { std::filesystem::remove(path_); }
    std::string Path() const { return path_.string(); }
    std::vector<uint8_t> Contents() const {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    static inline int next_ = 0;
    std::filesystem::path path_;
};

TEST(Disk, WriteReachesTheImageAndReadsBack) {
    TempImage image(128 * 512, 0xEE);
    const std::vector<uint8_t> data = Bytes(1024, 7);
    {
        Bench b(DeviceConfig{.kind = DeviceKind::Disk, .image = image.Path()});
        EXPECT_EQ(b.Run(Cdb({0x2A, 0, 0, 0, 0, 3, 0, 0, 2, 0}), data).status, kGood);
        EXPECT_EQ(b.Run(Cdb({0x28, 0, 0, 0, 0, 3, 0, 0, 2, 0})).dataIn, data);
        EXPECT_EQ(b.Run(Cdb({0x08, 0, 0, 4, 1, 0})).dataIn,
                  std::vector<uint8_t>(data.begin() + 512, data.end()))
            << "READ(6) of block 4";
        EXPECT_EQ(b.machine.Checks().Violations(), 0u) << b.machine.Checks().Describe();
    }
    const std::vector<uint8_t> file = image.Contents();
    ASSERT_EQ(file.size(), 128u * 512) << "never grown or truncated";
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 3 * 512));
    EXPECT_EQ(file[3 * 512 - 1], 0xEE);
    EXPECT_EQ(file[5 * 512], 0xEE);
}

TEST(Disk, CapacityModeSenseAndVerify) {
    Bench b(DeviceConfig{.kind = DeviceKind::Disk, .sizeBytes = 1 << 20});
    const CommandResult cap = b.Run(Cdb({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(cap.dataIn, (std::vector<uint8_t>{0, 0, 0x07, 0xFF, 0, 0, 0x02, 0x00}));
    const CommandResult mode = b.Run(Cdb({0x1A, 0, 0x3F, 0, 255, 0}));
    ASSERT_EQ(mode.dataIn.size(), 12u);
    EXPECT_EQ(mode.dataIn[3], 8) << "one block descriptor";
    EXPECT_EQ(mode.dataIn[10], 0x02) << "512-byte blocks";
    std::span<uint8_t> medium = b.machine.TargetAt(0)->Medium();
    std::fill(medium.begin(), medium.begin() + 512, 0x5A);
    const std::vector<uint8_t> same(512, 0x5A), other(512, 0x5B);
    EXPECT_EQ(b.Run(Cdb({0x2F, 0x02, 0, 0, 0, 0, 0, 0, 1, 0}), same).status, kGood);
    EXPECT_EQ(b.Run(Cdb({0x2F, 0x02, 0, 0, 0, 0, 0, 0, 1, 0}), other).status, kCheck);
    EXPECT_EQ(b.Sense(), (std::array<uint8_t, 3>{0x0E, 0x1D, 0x00})) << "miscompare";
    EXPECT_EQ(b.Run(Cdb({0x1B, 0, 0, 0, 1, 0})).status, kGood) << "START STOP UNIT";
}

// READ and WRITE BUFFER in data mode, lengths the block path never sees.
class DiskBuffer : public ::testing::TestWithParam<uint32_t> {};

TEST_P(DiskBuffer, WriteBufferThenReadBufferGivesTheBytesBack) {
    const uint32_t n = GetParam();
    Bench b(Device(DeviceKind::Disk));
    const std::vector<uint8_t> data = Bytes(n, 3);
    const auto len = [n](uint8_t op) {
        return Cdb({op, 0x02, 0, 0, 0, 5, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                    static_cast<uint8_t>(n), 0});
    };
    EXPECT_EQ(b.Run(len(0x3B), data).status, kGood);
    const CommandResult r = b.Run(len(0x3C));
    EXPECT_EQ(r.status, kGood);
    EXPECT_EQ(r.dataIn, data);
}

INSTANTIATE_TEST_SUITE_P(OddLengths, DiskBuffer, ::testing::Values(1u, 3u, 511u, 513u, 1001u));

struct ErrorCase {
    const char* name;
    std::vector<uint8_t> cdb;
    std::array<uint8_t, 3> sense;
};

class DiskErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DiskErrors, CheckConditionThenSenseThenCleared) {
    Bench b(DeviceConfig{.kind = DeviceKind::Disk, .sizeBytes = 64 * 512});
    EXPECT_EQ(b.Run(GetParam().cdb).status, kCheck);
    EXPECT_EQ(b.Sense(), GetParam().sense);
    EXPECT_EQ(b.Sense(), (std::array<uint8_t, 3>{0, 0, 0})) << "reported sense is cleared";
}

INSTANTIATE_TEST_SUITE_P(
    Commands, DiskErrors,
    ::testing::Values(
        ErrorCase{"unknown opcode", Cdb({0xC7, 0, 0, 0, 0, 0}), {0x05, 0x20, 0x00}},
        ErrorCase{"read past the end", Cdb({0x28, 0, 0, 0, 0, 63, 0, 0, 2, 0}), {0x05, 0x21, 0x00}},
        ErrorCase{"write past the end", Cdb({0x0A, 0, 0, 64, 1, 0}), {0x05, 0x21, 0x00}},
        ErrorCase{"vital product data", Cdb({0x12, 1, 0, 0, 36, 0}), {0x05, 0x24, 0x00}},
        ErrorCase{"buffer past its end", Cdb({0x3C, 0x02, 0, 0, 0xFF, 0xFF, 0, 0, 2, 0}),
                  {0x05, 0x24, 0x00}}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (ch == ' ') ch = '_';
        return n;
    });

// What each target answers to commands a real SCSI-2 device refuses or
// cannot serve yet: the status, then REQUEST SENSE's key, code, qualifier,
// VALID bit and information field.
struct AnswerCase {
    const char* name;
    DeviceKind kind;
    std::function<void(Bench&)> before;  // after the power-on UNIT ATTENTION is consumed
    std::vector<uint8_t> cdb;
    std::array<uint8_t, 3> sense;  // key, ASC, ASCQ; all 0 for GOOD
    std::optional<uint32_t> information;
    uint64_t spinUpNs = 0;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class TargetAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(TargetAnswers, StatusAndSenseAsARealTarget) {
    const AnswerCase& c = GetParam();
    DeviceConfig device = Device(c.kind);
    if (c.kind == DeviceKind::Disk) device.sizeBytes = 64 * 512;
    device.timing.spinUpNs = c.spinUpNs;
    Bench b(std::move(device));
    if (c.before) c.before(b);
    const bool good = c.sense == std::array<uint8_t, 3>{0, 0, 0};
    EXPECT_EQ(b.Run(c.cdb).status, good ? kGood : kCheck);
    const CommandResult r = b.Run(Cdb({0x03, 0, 0, 0, 18, 0}));
    ASSERT_EQ(r.dataIn.size(), 18u);
    EXPECT_EQ((std::array<uint8_t, 3>{static_cast<uint8_t>(r.dataIn[2] & 0x0F), r.dataIn[12],
                                      r.dataIn[13]}),
              c.sense);
    EXPECT_EQ((r.dataIn[0] & 0x80) != 0, c.information.has_value()) << "VALID";
    if (c.information) {
        const uint32_t info = uint32_t(r.dataIn[3]) << 24 | uint32_t(r.dataIn[4]) << 16 |
                              uint32_t(r.dataIn[5]) << 8 | r.dataIn[6];
        EXPECT_EQ(info, *c.information);
    }
    EXPECT_EQ(b.machine.Checks().Violations(), 0u) << b.machine.Checks().Describe();
}

constexpr std::array<uint8_t, 3> kInvalidField = {0x05, 0x24, 0x00};
constexpr std::array<uint8_t, 3> kNoSense = {0, 0, 0};

void Stop(Bench& b) { EXPECT_EQ(b.Run(Cdb({0x1B, 0, 0, 0, 0, 0})).status, kGood); }
Cdrom& CdromOf(Bench& b) { return static_cast<Cdrom&>(*b.machine.TargetAt(0)); }

INSTANTIATE_TEST_SUITE_P(
    Cdbs, TargetAnswers,
    ::testing::Values(
        AnswerCase{"disk_inquiry_page_without_evpd", DeviceKind::Disk, {},
                   Cdb({0x12, 0, 0x80, 0, 36, 0}), kInvalidField},
        AnswerCase{"disk_inquiry_linked", DeviceKind::Disk, {}, Cdb({0x12, 0, 0, 0, 36, 0x01}),
                   kInvalidField},
        AnswerCase{"disk_test_unit_ready_linked", DeviceKind::Disk, {}, Cdb({0, 0, 0, 0, 0, 0x01}),
                   kInvalidField},
        AnswerCase{"disk_capacity_lba_without_pmi", DeviceKind::Disk, {},
                   Cdb({0x25, 0, 0, 0, 0, 5, 0, 0, 0, 0}), kInvalidField},
        AnswerCase{"disk_capacity_lba_with_pmi", DeviceKind::Disk, {},
                   Cdb({0x25, 0, 0, 0, 0, 5, 0, 0, 1, 0}), kNoSense},
        AnswerCase{"disk_capacity_reladr", DeviceKind::Disk, {},
                   Cdb({0x25, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}), kInvalidField},
        AnswerCase{"disk_read_reladr", DeviceKind::Disk, {},
                   Cdb({0x28, 0x01, 0, 0, 0, 0, 0, 0, 1, 0}), kInvalidField},
        AnswerCase{"disk_mode_sense_saved", DeviceKind::Disk, {}, Cdb({0x1A, 0, 0xFF, 0, 255, 0}),
                   {0x05, 0x39, 0x00}},
        AnswerCase{"disk_read_past_the_end", DeviceKind::Disk, {},
                   Cdb({0x28, 0, 0, 0, 0, 63, 0, 0, 2, 0}), {0x05, 0x21, 0x00}, 64},
        AnswerCase{"disk_write_beyond_the_end", DeviceKind::Disk, {},
                   Cdb({0x2A, 0, 0, 0, 0, 100, 0, 0, 1, 0}), {0x05, 0x21, 0x00}, 100},
        AnswerCase{"disk_stopped_read", DeviceKind::Disk, Stop,
                   Cdb({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}), {0x02, 0x04, 0x02}},
        AnswerCase{"disk_stopped_test_unit_ready", DeviceKind::Disk, Stop, Cdb({0, 0, 0, 0, 0, 0}),
                   {0x02, 0x04, 0x02}},
        AnswerCase{"disk_stopped_inquiry", DeviceKind::Disk, Stop, Cdb({0x12, 0, 0, 0, 36, 0}),
                   kNoSense},
        AnswerCase{"disk_started_again", DeviceKind::Disk,
                   [](Bench& b) {
                       Stop(b);
                       EXPECT_EQ(b.Run(Cdb({0x1B, 0, 0, 0, 1, 0})).status, kGood);
                   },
                   Cdb({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}), kNoSense},
        AnswerCase{"disk_spinning_up", DeviceKind::Disk, {}, Cdb({0, 0, 0, 0, 0, 0}),
                   {0x02, 0x04, 0x01}, std::nullopt, 10'000'000'000},
        AnswerCase{"disk_spinning_up_capacity", DeviceKind::Disk, {},
                   Cdb({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}), {0x02, 0x04, 0x01}, std::nullopt,
                   10'000'000'000},
        AnswerCase{"disk_spun_up", DeviceKind::Disk,
                   [](Bench& b) { b.machine.Advance(2'000'000); }, Cdb({0, 0, 0, 0, 0, 0}),
                   kNoSense, std::nullopt, 2'000'000},
        AnswerCase{"cdrom_no_medium_read", DeviceKind::Cdrom,
                   [](Bench& b) { CdromOf(b).RemoveMedium(); },
                   Cdb({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}), {0x02, 0x3A, 0x00}},
        AnswerCase{"cdrom_no_medium_test_unit_ready", DeviceKind::Cdrom,
                   [](Bench& b) { CdromOf(b).RemoveMedium(); }, Cdb({0, 0, 0, 0, 0, 0}),
                   {0x02, 0x3A, 0x00}},
        AnswerCase{"cdrom_no_medium_inquiry", DeviceKind::Cdrom,
                   [](Bench& b) { CdromOf(b).RemoveMedium(); }, Cdb({0x12, 0, 0, 0, 36, 0}),
                   kNoSense},
        AnswerCase{"cdrom_medium_changed", DeviceKind::Cdrom,
                   [](Bench& b) {
                       CdromOf(b).RemoveMedium();
                       CdromOf(b).InsertMedium();
                   },
                   Cdb({0, 0, 0, 0, 0, 0}), {0x06, 0x28, 0x00}},
        AnswerCase{"cdrom_medium_change_told_once", DeviceKind::Cdrom,
                   [](Bench& b) {
                       CdromOf(b).RemoveMedium();
                       CdromOf(b).InsertMedium();
                       EXPECT_EQ(b.Run(Cdb({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0})).status, kCheck);
                   },
                   Cdb({0, 0, 0, 0, 0, 0}), kNoSense},
        AnswerCase{"cdrom_capacity_lba_without_pmi", DeviceKind::Cdrom, {},
                   Cdb({0x25, 0, 0, 0, 0, 1, 0, 0, 0, 0}), kInvalidField},
        AnswerCase{"cdrom_read_toc_linked", DeviceKind::Cdrom, {},
                   Cdb({0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0x01}), kInvalidField},
        AnswerCase{"scanner_scan_of_an_unknown_window", DeviceKind::Scanner,
                   [](Bench& b) {
                       EXPECT_EQ(b.Run(Cdb({0x1B, 0, 0, 0, 1, 0}), std::vector<uint8_t>{3}).status,
                                 kCheck);
                   },
                   Cdb({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}), {0x05, 0x2C, 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

// Sense data lasts until the next command to the unit, and a reset clears it.
TEST(Disk, SenseIsKeptUntilTheNextCommandAndClearedByAReset) {
    Bench b(DeviceConfig{.kind = DeviceKind::Disk, .sizeBytes = 64 * 512});
    const auto badRead = Cdb({0x28, 0, 0, 0, 0, 64, 0, 0, 1, 0});
    ASSERT_EQ(b.Run(badRead).status, kCheck);
    EXPECT_EQ(b.Run(Cdb({0x12, 0, 0, 0, 36, 0})).status, kGood);
    EXPECT_EQ(b.Sense(), (std::array<uint8_t, 3>{0, 0, 0})) << "INQUIRY came in between";
    ASSERT_EQ(b.Run(badRead).status, kCheck);
    b.hand.ResetBus();
    EXPECT_EQ(b.Sense(), (std::array<uint8_t, 3>{0, 0, 0})) << "cleared by the reset";
    ASSERT_EQ(b.Run(badRead).status, kCheck) << "UNIT ATTENTION";
    EXPECT_EQ(b.Sense(), (std::array<uint8_t, 3>{0x06, 0x29, 0x00}));
}

// A READ that touches blocks that cannot be read names the lowest of them in
// the information field, with VALID, as a disk names the first block it could
// not read; one that touches none reads.
TEST(Disk, AnUnreadableBlockIsNamedInTheSense) {
    DeviceConfig disk{.kind = DeviceKind::Disk, .sizeBytes = 64 * 512};
    disk.badBlocks = {9, 5, 40};
    Bench b(disk);
    struct Case {
        const char* name;
        std::vector<uint8_t> cdb;
        std::optional<uint32_t> named;  // nothing: the read succeeds
    };
    const Case cases[] = {
        {"READ(10) over two of them", Cdb({0x28, 0, 0, 0, 0, 0, 0, 0, 16, 0}), 5},
        {"READ(10) from the second", Cdb({0x28, 0, 0, 0, 0, 6, 0, 0, 10, 0}), 9},
        {"READ(6) ending on the last", Cdb({0x08, 0, 0, 30, 11, 0}), 40},
        {"READ(10) of the block alone", Cdb({0x28, 0, 0, 0, 0, 40, 0, 0, 1, 0}), 40},
        {"READ(10) between them", Cdb({0x28, 0, 0, 0, 0, 10, 0, 0, 30, 0}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult r = b.Run(c.cdb);
        if (!c.named) {
            EXPECT_EQ(r.status, kGood);
            continue;
        }
        ASSERT_EQ(r.status, kCheck);
        const CommandResult sense = b.Run(Cdb({0x03, 0, 0, 0, 18, 0}));
        ASSERT_EQ(sense.dataIn.size(), 18u);
        EXPECT_EQ(sense.dataIn[0], 0xF0) << "VALID, current error";
        EXPECT_EQ(sense.dataIn[2], 0x03) << "MEDIUM ERROR";
        EXPECT_EQ(sense.dataIn[12], 0x11) << "UNRECOVERED READ ERROR";
        const uint32_t information = uint32_t{sense.dataIn[3]} << 24 | uint32_t{sense.dataIn[4]} << 16 |
                                     uint32_t{sense.dataIn[5]} << 8 | sense.dataIn[6];
        EXPECT_EQ(information, *c.named);
    }
}

TEST(Disk, UnitAttentionAfterResetSparesInquiryAndRequestSense) {
    Bench b(Device(DeviceKind::Disk));
    b.hand.ResetBus();
    EXPECT_EQ(b.Run(Cdb({0x12, 0, 0, 0, 36, 0})).status, kGood);
    EXPECT_EQ(b.Run(Cdb({0x03, 0, 0, 0, 18, 0})).status, kGood);
    EXPECT_EQ(b.Run(Cdb({0x00, 0, 0, 0, 0, 0})).status, kCheck);
    EXPECT_EQ(b.Sense(), (std::array<uint8_t, 3>{0x06, 0x29, 0x00}));
    EXPECT_EQ(b.Run(Cdb({0x00, 0, 0, 0, 0, 0})).status, kGood) << "reported once";
}

TEST(Disk, AbsentLogicalUnit) {
    Bench b(Device(DeviceKind::Disk), 2);
    const CommandResult inquiry = b.Run(Cdb({0x12, 2 << 5, 0, 0, 36, 0}));
    EXPECT_EQ(inquiry.status, kGood);
    ASSERT_FALSE(inquiry.dataIn.empty());
    EXPECT_EQ(inquiry.dataIn[0], 0x7F);
    EXPECT_EQ(b.Run(Cdb({0x12, 1 << 5, 0, 0, 36, 0})).dataIn.at(0), 0x00) << "LUN 1 is there";
    EXPECT_EQ(b.Run(Cdb({0x00, 2 << 5, 0, 0, 0, 0})).status, kCheck);
    const CommandResult sense = b.Run(Cdb({0x03, 2 << 5, 0, 0, 18, 0}));
    EXPECT_EQ(sense.status, kGood);
    ASSERT_EQ(sense.dataIn.size(), 18u);
    EXPECT_EQ(sense.dataIn[2], 0x05);
    EXPECT_EQ(sense.dataIn[12], 0x25) << "LOGICAL UNIT NOT SUPPORTED";
}

TEST(Cdrom, BuiltInDiscHasAFullTableOfContents) {
    Bench b(Device(DeviceKind::Cdrom));
    const CommandResult inquiry = b.Run(Cdb({0x12, 0, 0, 0, 36, 0}));
    EXPECT_EQ(inquiry.dataIn.at(0), 0x05);
    EXPECT_EQ(inquiry.dataIn.at(1), 0x80) << "removable";
    const CommandResult toc = b.Run(Cdb({0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0}));
    ASSERT_EQ(toc.dataIn.size(), 804u);
    EXPECT_EQ(toc.dataIn[0] * 256 + toc.dataIn[1], 802);
    EXPECT_EQ(toc.dataIn[3], 99) << "last track";
    EXPECT_EQ(toc.dataIn[4 + 99 * 8 + 2], 0xAA) << "lead-out last";
    const CommandResult block = b.Run(Cdb({0x28, 0, 0, 0, 0, 9, 0, 0, 1, 0}));
    ASSERT_EQ(block.dataIn.size(), 2048u);
    for (uint32_t i = 0; i < 2048; ++i) ASSERT_EQ(block.dataIn[i], Cdrom::BuiltInByte(9, i)) << i;
    EXPECT_EQ(b.Run(Cdb({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}), std::vector<uint8_t>(2048)).status,
              kCheck);
    EXPECT_EQ(b.Sense(), (std::array<uint8_t, 3>{0x07, 0x27, 0x00})) << "read only";
    const CommandResult cap = b.Run(Cdb({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(cap.dataIn, (std::vector<uint8_t>{0, 0, 0x01, 0x8B, 0, 0, 0x08, 0x00}));
}

TEST(Scanner, WindowScanReadAndStatusBlock) {
    Bench b(Device(DeviceKind::Scanner));
    // A window of 0.1 inch by 0.05 inch at 300 dpi, 8 bits: 30 bytes by 15 lines.
    std::vector<uint8_t> window(8 + 40, 0);
    window[7] = 40;
    window[8 + 2] = 300 >> 8;
    window[8 + 3] = 300 & 0xFF;
    window[8 + 4] = 300 >> 8;
    window[8 + 5] = 300 & 0xFF;
    window[8 + 17] = 120;  // width 120/1200 inch
    window[8 + 21] = 60;   // length
    window[8 + 26] = 8;
    EXPECT_EQ(b.Run(Cdb({0x24, 0, 0, 0, 0, 0, 0, 0, 48, 0}), window).status, kGood);
    EXPECT_EQ(b.Run(Cdb({0x28, 0, 0, 0, 0, 0, 0, 0, 10, 0})).status, kCheck) << "READ before SCAN";
    // SCAN with its window list: window 0, the one SET WINDOW defined.
    EXPECT_EQ(b.Run(Cdb({0x1B, 0, 0, 0, 1, 0}), std::vector<uint8_t>{0}).status, kGood);
    const CommandResult r = b.Run(Cdb({0x28, 0, 0, 0, 0, 0, 0, 0x01, 0xF4, 0}));  // 500 asked
    ASSERT_EQ(r.dataIn.size(), 450u) << "the whole image is 30 x 15";
    for (size_t i = 0; i < r.dataIn.size(); ++i) ASSERT_EQ(r.dataIn[i], Scanner::PatternByte(30, i));
    // The image ended first: CHECK CONDITION, and the 50 bytes not sent as the residue.
    EXPECT_EQ(r.status, kCheck);
    const std::vector<uint8_t> sense = b.Run(Cdb({0x03, 0, 0, 0, 18, 0})).dataIn;
    ASSERT_EQ(sense.size(), 18u);
    EXPECT_EQ(sense[0], 0xF0) << "VALID";
    EXPECT_EQ(sense[2], 0x40) << "NO SENSE with EOM";
    EXPECT_EQ((std::vector<uint8_t>(sense.begin() + 3, sense.begin() + 7)),
              (std::vector<uint8_t>{0, 0, 0, 50}));
    const CommandResult after = b.Run(Cdb({0x28, 0, 0, 0, 0, 0, 0, 0, 10, 0}));
    EXPECT_EQ(after.status, kCheck) << "nothing left";
    EXPECT_TRUE(after.dataIn.empty());
    const CommandResult status = b.Run(Cdb({0xD3, 0, 0, 0, 16, 0}));
    ASSERT_EQ(status.dataIn.size(), 16u);
    EXPECT_EQ(status.dataIn[0], 0xD3);
    EXPECT_EQ(status.dataIn[11], 30) << "bytes per line";
    EXPECT_EQ(status.dataIn[13], 15) << "lines";
}

// SET WINDOW's parameter list: one descriptor at the origin, its sizes in
// 1/1200 inch.
std::vector<uint8_t> Window(uint16_t dpi, uint32_t widthUnits, uint32_t lengthUnits, uint8_t bitsPerPixel) {
    std::vector<uint8_t> w(48, 0);
    w[7] = 40;
    for (const size_t at : {8 + 2, 8 + 4}) {
        w[at] = static_cast<uint8_t>(dpi >> 8);
        w[at + 1] = static_cast<uint8_t>(dpi);
    }
    for (int i = 0; i < 4; ++i) {
        w[8 + 14 + i] = static_cast<uint8_t>(widthUnits >> (24 - 8 * i));
        w[8 + 18 + i] = static_cast<uint8_t>(lengthUnits >> (24 - 8 * i));
    }
    w[8 + 26] = bitsPerPixel;
    return w;
}

class Picture {
public:
    explicit Picture(const std::string& contents)
        : path_(std::filesystem::temp_directory_path() /
                ("orvane-sim-picture-" + std::to_string(::getpid()) + "-" + std::to_string(next_++) + ".pgm")) {
        std::ofstream(path_, std::ios::binary) << contents;
    }
    ~Picture() { std::filesystem::remove(path_); }
    std::string Path() const { return path_.string(); }

private:
    static inline int next_ = 0;
    std::filesystem::path path_;
};

// A picture of the user's scanned at its own 100 dpi gives its pixels back;
// a finer scan repeats them, a coarser one skips some, and past its edges
// the glass is white.
TEST(Scanner, APictureIsScannedAtItsResolution) {
    const Picture picture(std::string("P5\n3 2\n255\n") + "\x0A\x14\x1E\x28\x32\x3C");
    struct Case {
        const char* name;
        uint16_t dpi;
        uint32_t widthUnits, lengthUnits;
        std::vector<uint8_t> scanned;
    };
    const Case cases[] = {
        {"its own resolution", 100, 36, 24, {10, 20, 30, 40, 50, 60}},
        {"a window past its edges", 100, 48, 36, {10, 20, 30, 255, 40, 50, 60, 255, 255, 255, 255, 255}},
        {"twice as fine", 200, 36, 24, {10, 10, 20, 20, 30, 30, 10, 10, 20, 20, 30, 30,
                                        40, 40, 50, 50, 60, 60, 40, 40, 50, 50, 60, 60}},
        {"half as fine", 50, 72, 48, {10, 30, 255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(DeviceConfig{.kind = DeviceKind::Scanner, .image = picture.Path()});
        ASSERT_EQ(b.Run(Cdb({0x24, 0, 0, 0, 0, 0, 0, 0, 48, 0}), Window(c.dpi, c.widthUnits, c.lengthUnits, 8)).status,
                  kGood);
        ASSERT_EQ(b.Run(Cdb({0x1B, 0, 0, 0, 0, 0})).status, kGood);
        const auto length = static_cast<uint8_t>(c.scanned.size());
        const CommandResult r = b.Run(Cdb({0x28, 0, 0, 0, 0, 0, 0, 0, length, 0}));
        EXPECT_EQ(r.status, kGood);
        EXPECT_EQ(r.dataIn, c.scanned);
    }
    // Its grey levels are bytes: a window of another depth has none of them.
    Bench b(DeviceConfig{.kind = DeviceKind::Scanner, .image = picture.Path()});
    EXPECT_EQ(b.Run(Cdb({0x24, 0, 0, 0, 0, 0, 0, 0, 48, 0}), Window(100, 36, 24, 1)).status, kCheck);
    EXPECT_EQ(b.Sense(), (std::array<uint8_t, 3>{0x05, 0x26, 0x00}));
}

TEST(Scanner, APictureItCannotScanIsAClearErrorWhenTheMachineIsBuilt) {
    struct Case {
        const char* name;
        std::optional<std::string> contents;  // nothing: no such file
        const char* message;
    };
    const Case cases[] = {
        {"missing", std::nullopt, "cannot open picture"},
        {"a colour picture", std::string("P6\n1 1\n255\n") + "abc", "no binary 8-bit grey PGM"},
        {"a plain-text PGM", "P2\n1 1\n255\n7\n", "no binary 8-bit grey PGM"},
        {"16-bit grey", std::string("P5\n1 1\n65535\n") + "ab", "no binary 8-bit grey PGM"},
        {"no picture at all", "hello\n", "no binary 8-bit grey PGM"},
        {"cut short", std::string("P5\n4 4\n255\n") + "abc", "ends before its 4 x 4 pixels do"},
        {"a header cut short", "P5\n4 ", "no binary 8-bit grey PGM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Picture> picture;
        if (c.contents) picture.emplace(*c.contents);
        MachineConfig config = OnePort();
        config.targets[0] = DeviceConfig{.kind = DeviceKind::Scanner,
                                         .image = picture ? picture->Path() : "/nonexistent/orvane.pgm"};
        try {
            Machine m(config);
            ADD_FAILURE() << "built a machine over a bad picture";
        } catch (const MachineError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // A FIFO would never end: refused at once, never waited on.
    const std::filesystem::path fifo = std::filesystem::temp_directory_path() /
                                       ("orvane-sim-picture-fifo-" + std::to_string(::getpid()));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    MachineConfig config = OnePort();
    config.targets[0] = DeviceConfig{.kind = DeviceKind::Scanner, .image = fifo.string()};
    EXPECT_THROW(Machine m(config), MachineError);
    std::filesystem::remove(fifo);
}

struct ImageErrorCase {
    const char* name;
    DeviceKind kind;
    size_t fileSize;  // 0: no file
    uint64_t askedSize;
    const char* message;
};

class ImageErrors : public ::testing::TestWithParam<ImageErrorCase> {};

TEST_P(ImageErrors, BadImageIsAClearErrorWhenTheMachineIsBuilt) {
    const ImageErrorCase& c = GetParam();
    std::optional<TempImage> image;
    std::string path = "/nonexistent/orvane.img";
    if (c.fileSize) {
        image.emplace(c.fileSize, 0);
        path = image->Path();
    }
    MachineConfig config = OnePort();
    config.targets[0] = DeviceConfig{.kind = c.kind, .image = path, .sizeBytes = c.askedSize};
    try {
        Machine m(config);
        FAIL() << "built a machine over a bad image";
    } catch (const MachineError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    if (image) EXPECT_EQ(image->Contents().size(), c.fileSize) << "left as it was";
}

INSTANTIATE_TEST_SUITE_P(
    Images, ImageErrors,
    ::testing::Values(
        ImageErrorCase{"missing", DeviceKind::Disk, 0, 0, "cannot open image"},
        ImageErrorCase{"wrong_size", DeviceKind::Disk, 4096, 8192, "not the 8192 bytes"},
        ImageErrorCase{"partial_block", DeviceKind::Disk, 1000, 0, "whole number of 512-byte"},
        ImageErrorCase{"partial_cd_block", DeviceKind::Cdrom, 4096 + 512, 0,
                       "whole number of 2048-byte"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::sim::testing
