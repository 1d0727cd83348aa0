// The driver comes up by itself: DriverEntry through the stand-in port
// driver finds the adapter, and the everyday commands run in every link mode
// with the data checked byte for byte against the devices' images.
#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "link/link.h"
#include "scsi/sense_codes.h"
#include "scsi/status.h"
#include "tests/engine/driver_scenario.h"

namespace orvane::test {
namespace {

using sim::PortKind;

constexpr uint8_t kDiskId = 0;
constexpr uint8_t kCdromId = 3;
constexpr uint32_t kDiskBytes = 1 << 20;
constexpr uint32_t kCdBlock = 2048;

struct ModeCase {
    const char* name;
    PortKind kind;
    UCHAR linkMode;
};

class EndToEnd : public testing::TestWithParam<ModeCase> {
protected:
    static sim::MachineConfig Machine(PortKind kind) {
        sim::MachineConfig config;
        config.ports = {{0x378, kind, true}};
        config.targets[kDiskId].kind = sim::DeviceKind::Disk;
        config.targets[kDiskId].sizeBytes = kDiskBytes;
        config.targets[kDiskId].timing = sim::DefaultTiming(sim::DeviceKind::Disk);
        config.targets[kCdromId].kind = sim::DeviceKind::Cdrom;
        config.targets[kCdromId].timing = sim::DefaultTiming(sim::DeviceKind::Cdrom);
        return config;
    }
};

TEST_P(EndToEnd, EverydayCommandsMatchTheImages) {
    const ModeCase& c = GetParam();
    DriverScenario s(Machine(c.kind));
    ASSERT_TRUE(s.Port().AdapterReady());
    ASSERT_EQ(s.Adapter().LinkMode, c.linkMode);
    host::ClassHelpers helpers = s.Helpers();
    std::span<uint8_t> disk = s.Machine().TargetAt(kDiskId)->Medium();
    std::span<uint8_t> cd = s.Machine().TargetAt(kCdromId)->Medium();
    for (size_t i = 0; i < disk.size(); ++i) disk[i] = uint8_t((i * 13) ^ (i >> 9));

    // The port driver's own scan found both.
    host::InquiryResult diskInquiry = helpers.Inquiry(kDiskId);
    ASSERT_TRUE(diskInquiry.command.Ok());
    EXPECT_EQ(diskInquiry.data.DeviceType(), 0x00);
    host::InquiryResult cdInquiry = helpers.Inquiry(kCdromId);
    ASSERT_TRUE(cdInquiry.command.Ok());
    EXPECT_EQ(cdInquiry.data.DeviceType(), 0x05);

    host::CapacityResult capacity = helpers.ReadCapacity(kDiskId);
    ASSERT_TRUE(capacity.command.Ok());
    EXPECT_EQ(capacity.Blocks(), kDiskBytes / 512);
    EXPECT_EQ(capacity.blockLength, 512u);

    // 72 KiB: more than one transfer of the adapter's 64 KiB.
    host::ReadResult read = helpers.Read(kDiskId, 100, 144, 512);
    ASSERT_TRUE(read.command.Ok());
    ASSERT_EQ(read.data.size(), 144u * 512);
    EXPECT_TRUE(std::equal(read.data.begin(), read.data.end(), disk.begin() + 100 * 512));

    std::vector<uint8_t> written(5 * 512);
    std::iota(written.begin(), written.end(), uint8_t{17});
    ASSERT_TRUE(helpers.Write(kDiskId, 300, written, 512).Ok());
    EXPECT_TRUE(std::equal(written.begin(), written.end(), disk.begin() + 300 * 512));

    host::ReadResult cdRead = helpers.Read(kCdromId, 1, 2, kCdBlock);
    ASSERT_TRUE(cdRead.command.Ok());
    EXPECT_TRUE(std::equal(cdRead.data.begin(), cdRead.data.end(), cd.begin() + kCdBlock));

    std::vector<uint8_t> toc(804);
    const uint8_t readToc[10] = {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0};
    host::CommandResult tocResult =
        helpers.ExecuteCdb(kCdromId, 0, readToc, host::Transfer::In(toc));
    // The built-in disc's whole TOC is 804 bytes: exactly what was asked.
    EXPECT_EQ(tocResult.srbStatus, SRB_STATUS_SUCCESS);
    const size_t tocLength = size_t(toc[0]) << 8 | toc[1];
    EXPECT_EQ(tocLength, 802u) << "the header's length counts the bytes after it";
    EXPECT_EQ(toc[2], 1u) << "first track";
    EXPECT_EQ(toc[3], 99u) << "last track";

    // READ and WRITE BUFFER move the drive's RAM, so lengths of no whole
    // block run too: the driver moves the remainder first and then whole
    // blocks, and the disk does not pause at its own 512-byte marks.
    for (const uint32_t length : {1u, 511u, 700u, 1000u, 1536u, 4097u}) {
        SCOPED_TRACE(testing::Message() << "buffer of " << length << " bytes");
        std::vector<uint8_t> buffer(length), back(length, 0xEE);
        for (uint32_t i = 0; i < length; ++i) buffer[i] = uint8_t(i * 7 + length);
        const uint8_t hi = uint8_t(length >> 16), mid = uint8_t(length >> 8), lo = uint8_t(length);
        const uint8_t writeBuffer[10] = {0x3B, 0x02, 0, 0, 0, 0, hi, mid, lo, 0};
        const uint8_t readBuffer[10] = {0x3C, 0x02, 0, 0, 0, 0, hi, mid, lo, 0};
        ASSERT_TRUE(helpers.ExecuteCdb(kDiskId, 0, writeBuffer, host::Transfer::Out(buffer)).Ok());
        ASSERT_TRUE(helpers.ExecuteCdb(kDiskId, 0, readBuffer, host::Transfer::In(back)).Ok());
        EXPECT_TRUE(SameBytes(back, buffer));
    }
}

INSTANTIATE_TEST_SUITE_P(LinkModes, EndToEnd,
                         testing::Values(ModeCase{"Nibble", PortKind::Spp, LINK_NIBBLE},
                                         ModeCase{"Split", PortKind::Split, LINK_SPLIT},
                                         ModeCase{"Byte", PortKind::Ps2, LINK_BYTE},
                                         ModeCase{"Epp", PortKind::Epp, LINK_EPP}),
                         [](const auto& info) { return std::string(info.param.name); });

// Commands without data on a real disk, and the sense data after CHECK
// CONDITION fetched by the port driver's caller.
TEST(CommandsWithoutData, TestUnitReadyStartStopAndSense) {
    sim::MachineConfig config;
    config.ports = {{0x378, PortKind::Epp, true}};
    config.targets[kDiskId].kind = sim::DeviceKind::Disk;
    config.targets[kDiskId].sizeBytes = kDiskBytes;
    DriverScenario s(config);
    host::ClassHelpers helpers = s.Helpers();

    // The probe reset the bus: the first command meets UNIT ATTENTION.
    host::CommandResult first = helpers.TestUnitReady(kDiskId);
    EXPECT_TRUE(first.Ok());
    ASSERT_TRUE(first.unitAttention.has_value());
    EXPECT_EQ(first.unitAttention->key, scsi::sense_key::kUnitAttention);

    EXPECT_TRUE(helpers.TestUnitReady(kDiskId).Ok());
    EXPECT_TRUE(helpers.StartStopUnit(kDiskId, false).Ok());
    EXPECT_TRUE(helpers.StartStopUnit(kDiskId, true).Ok());

    // An opcode the disk does not know.
    const uint8_t unknown[6] = {0x1F, 0, 0, 0, 0, 0};
    host::CommandResult refused = helpers.ExecuteCdb(kDiskId, 0, unknown, host::Transfer::None());
    EXPECT_EQ(refused.srbStatus, SRB_STATUS_ERROR);
    EXPECT_EQ(refused.scsiStatus, scsi::status::kCheckCondition);
    ASSERT_TRUE(refused.sense.has_value());
    EXPECT_EQ(refused.sense->key, 0x05) << "ILLEGAL REQUEST";
    EXPECT_EQ(refused.sense->asc, 0x20) << "invalid command operation code";
}

// The port driver fetches the sense data of a CHECK CONDITION itself, with
// a REQUEST SENSE of its own through the driver, since the driver does no
// auto request sense: the request comes back with the flag and the bytes.
TEST(Autosense, TheSenseOfACheckConditionComesBackWithTheRequest) {
    sim::MachineConfig config;
    config.ports = {{0x378, PortKind::Epp, true}};
    config.targets[kDiskId].kind = sim::DeviceKind::Disk;
    config.targets[kDiskId].sizeBytes = kDiskBytes;
    config.targets[kDiskId].badBlocks = {7};
    DriverScenario s(config);
    // The probe's reset is reported once; that is not this test's concern.
    ASSERT_TRUE(s.Helpers().TestUnitReady(kDiskId).Ok());

    std::vector<uint8_t> buffer(512, 0xEE);
    std::array<uint8_t, 18> sense{};
    host::Request request;
    FillExecute(request, kDiskId, {0x28, 0, 0, 0, 0, 7, 0, 0, 1, 0}, buffer.data(), 512);
    request.srb.SenseInfoBuffer = sense.data();
    request.srb.SenseInfoBufferLength = static_cast<UCHAR>(sense.size());
    const size_t exchangesBefore = s.Machine().TargetAt(kDiskId)->Exchanges().size();

    ASSERT_EQ(s.Run(request), host::RequestState::Completed);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_ERROR | host::kSrbStatusAutoSenseValid);
    EXPECT_EQ(request.srb.ScsiStatus, scsi::status::kCheckCondition);
    EXPECT_EQ(request.srb.SenseInfoBufferLength, sense.size());
    EXPECT_EQ(sense[0], 0xF0) << "current error, fixed format, VALID";
    EXPECT_EQ(sense[2] & 0x0F, 0x03) << "MEDIUM ERROR";
    EXPECT_EQ(sense[6], 7) << "the bad block in the information field";
    EXPECT_EQ(sense[12], 0x11) << "unrecovered read error";
    const auto& exchanges = s.Machine().TargetAt(kDiskId)->Exchanges();
    ASSERT_EQ(exchanges.size(), exchangesBefore + 2);
    EXPECT_EQ(exchanges.back().command, std::vector<uint8_t>({0x03, 0, 0, 0, 18, 0}))
        << "the port driver's own REQUEST SENSE";
}

// A target that hangs on a byte leaves the bus wedged: the driver ends that
// request at once, and the next request, to another target, finds the bus
// busy and times out. The class side resets the bus, as a class driver
// does after a time-out, and the request then goes through.
TEST(WedgedBus, IsRecoveredByTheResetAfterATimeOut) {
    sim::MachineConfig config =
        ScriptedMachine({sim::Script().Answer().Command().HoldReq(scsi::BusPhase::DataIn)});
    config.targets[kDiskId].kind = sim::DeviceKind::Disk;
    config.targets[kDiskId].sizeBytes = kDiskBytes;
    config.targets[kDiskId].timing = sim::DefaultTiming(sim::DeviceKind::Disk);
    DriverScenario s(config);
    host::ClassHelpers helpers = s.Helpers();
    ASSERT_TRUE(helpers.TestUnitReady(kDiskId).Ok());

    std::vector<uint8_t> buffer(16, 0xEE);
    host::Request hung;
    FillExecute(hung, kScriptedId, {0x12, 0, 0, 0, 16, 0}, buffer.data(), 16);
    ASSERT_EQ(s.Run(hung), host::RequestState::Completed);
    EXPECT_EQ(hung.srb.SrbStatus, SRB_STATUS_PHASE_SEQUENCE_FAILURE);

    const size_t resetsBefore = s.Machine().Checks().ResetPulses().size();
    host::CommandResult next = helpers.TestUnitReady(kDiskId);
    EXPECT_TRUE(next.Ok()) << host::SrbStatusName(next.srbStatus);
    EXPECT_EQ(s.Machine().Checks().ResetPulses().size(), resetsBefore + 1);
    ASSERT_TRUE(next.unitAttention.has_value()) << "the disk saw the reset";
}

}  // namespace
}  // namespace orvane::test
