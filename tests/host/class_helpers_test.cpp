// The class-level helpers: sense after CHECK CONDITION, one retry after
// UNIT ATTENTION, transfers split at the adapter's limit, and arguments the
// SCSI layer cannot carry refused before anything is sent.
#include "host/class_helpers.h"

#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scsi/status.h"
#include "tests/host/fake_miniport.h"
#include "tests/support/scripted_port.h"

namespace orvane::test {
namespace {

using host::ClassHelpers;
using host::PortDriver;
using ::testing::ElementsAreArray;

// Loads the fake miniport into a real PortDriver and puts ClassHelpers on top. Members are
// destroyed in reverse order, so helpers goes before the port it refers to, and port goes before
// the fake and the bus beneath it.
class ClassHelpersTest : public ::testing::Test {
protected:
    // Called by each test rather than from SetUp, because knobs such as editConfiguration are read
    // while the miniport loads and have to be set before that.
    void Start() {
        port.emplace(bus, std::nullopt);
        ASSERT_EQ(port->Load(FakeDriverEntry), STATUS_SUCCESS);
        helpers.emplace(*port);
        // Drops whatever the miniport was sent during loading, so that a test sees only its own
        // requests.
        fake.started.clear();
    }
    // The first CDB byte of each SRB in the order HwStartIo received them, so it shows retries and
    // REQUEST SENSE commands as well.
    std::vector<uint8_t> Opcodes() const {
        std::vector<uint8_t> ops;
        for (const auto& srb : fake.started) ops.push_back(srb.Cdb[0]);
        return ops;
    }

    ScriptedPort bus;
    FakeMiniport fake;
    std::optional<PortDriver> port;
    std::optional<ClassHelpers> helpers;
};

// A target whose TEST UNIT READY answers CHECK CONDITION the first
// `checks` times, with the given sense key; REQUEST SENSE returns that sense.
struct SenseCase {
    const char* name;
    // Used up one per TEST UNIT READY. The value 5 is more than a command and its single retry can
    // consume, so both attempts fail.
    int checks;
    uint8_t key;
    bool ok;
    std::vector<uint8_t> opcodes;
    bool unitAttentionReported;
    bool senseReported;
};

// ClassHelpersTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class SenseHandling : public ClassHelpersTest, public ::testing::WithParamInterface<SenseCase> {};

TEST_P(SenseHandling, FetchesSenseAndRetriesOnceAfterUnitAttention) {
    static int checksLeft;
    static uint8_t key;
    checksLeft = GetParam().checks;
    key = GetParam().key;
    fake.target = [](SCSI_REQUEST_BLOCK& srb) {
        if (srb.Cdb[0] == 0x03) {
            auto* sense = static_cast<uint8_t*>(srb.DataBuffer);
            sense[0] = 0x70;
            sense[2] = key;
            sense[12] = 0x29;
            return;
        }
        if (srb.Cdb[0] == 0x00 && checksLeft > 0) {
            --checksLeft;
            srb.SrbStatus = SRB_STATUS_ERROR;
            srb.ScsiStatus = scsi::status::kCheckCondition;
        }
    };
    Start();
    const host::CommandResult result = helpers->TestUnitReady(1);
    EXPECT_EQ(result.Ok(), GetParam().ok);
    EXPECT_THAT(Opcodes(), ElementsAreArray(GetParam().opcodes));
    EXPECT_EQ(result.unitAttention.has_value(), GetParam().unitAttentionReported);
    ASSERT_EQ(result.sense.has_value(), GetParam().senseReported);
    if (result.sense) {
        EXPECT_EQ(result.sense->key, GetParam().key);
        EXPECT_EQ(result.sense->asc, 0x29);
    }
    EXPECT_TRUE(port->Contract().Clean());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SenseHandling,
    ::testing::Values(
        SenseCase{"Good", 0, 0, true, {0x00}, false, false},
        SenseCase{"IllegalRequestNotRetried", 1, 0x05, false, {0x00, 0x03}, false, true},
        SenseCase{"UnitAttentionRetriedOnce", 1, 0x06, true, {0x00, 0x03, 0x00}, true, false},
        SenseCase{"UnitAttentionTwiceReported", 5, 0x06, false, {0x00, 0x03, 0x00, 0x03}, true,
                  true}),
    [](const auto& info) { return info.param.name; });

// Every block carries its LBA in its first four bytes.
void AnswerBlocks(SCSI_REQUEST_BLOCK& srb) {
    // Handles READ(10) alone, whose LBA lies big-endian in CDB bytes 2 to 5. Any other command
    // keeps the fake's default SUCCESS.
    if (srb.Cdb[0] != 0x28) return;
    const uint32_t lba = uint32_t{srb.Cdb[2]} << 24 | uint32_t{srb.Cdb[3]} << 16 |
                         uint32_t{srb.Cdb[4]} << 8 | srb.Cdb[5];
    auto* data = static_cast<uint8_t*>(srb.DataBuffer);
    for (uint32_t block = 0; block < srb.DataTransferLength / 512; ++block) {
        const uint32_t value = lba + block;
        std::memcpy(data + block * 512, &value, sizeof value);
    }
    // Judges a piece by its first block: one that starts at 192 succeeds, the next one at 200
    // fails.
    if (lba >= 200) srb.SrbStatus = SRB_STATUS_ERROR;
}

TEST_F(ClassHelpersTest, ReadSplitsAtTheMaximumTransferLength) {
    // 4096 bytes hold 8 blocks of 512, so 20 blocks starting at 100 must go out as 8, 8 and 4.
    fake.editConfiguration = [](auto& c) { c.MaximumTransferLength = 4096; };
    fake.target = AnswerBlocks;
    Start();
    const host::ReadResult read = helpers->Read(2, 100, 20, 512);
    ASSERT_TRUE(read.command.Ok());
    EXPECT_EQ(read.command.bytes, 20u * 512);
    ASSERT_EQ(read.data.size(), 20u * 512);
    for (uint32_t block = 0; block < 20; ++block) {
        uint32_t value;
        // Copied out in host byte order, just as AnswerBlocks copied it in, so the comparison
        // holds on any platform.
        std::memcpy(&value, read.data.data() + block * 512, sizeof value);
        EXPECT_EQ(value, 100 + block);
    }
    std::vector<std::pair<uint32_t, uint32_t>> pieces;
    for (const auto& srb : fake.started) {
        // The low LBA byte is enough here, as no piece starts above 116. The block count is the
        // big-endian pair in bytes 7 and 8.
        pieces.emplace_back(srb.Cdb[5], uint32_t{srb.Cdb[7]} << 8 | srb.Cdb[8]);
        EXPECT_EQ(srb.DataTransferLength, pieces.back().second * 512);
    }
    EXPECT_THAT(pieces, ElementsAreArray(std::vector<std::pair<uint32_t, uint32_t>>{
                            {100, 8}, {108, 8}, {116, 4}}));
}

TEST_F(ClassHelpersTest, ReadStopsAtTheFirstFailingPiece) {
    fake.editConfiguration = [](auto& c) { c.MaximumTransferLength = 4096; };
    fake.target = AnswerBlocks;
    Start();
    // Blocks 192 to 199 make up the first piece and 200 to 207 the second, which the target fails.
    // The result keeps the 8 blocks already read together with the status of the failure.
    const host::ReadResult read = helpers->Read(2, 192, 16, 512);
    EXPECT_EQ(read.command.srbStatus, SRB_STATUS_ERROR);
    EXPECT_EQ(read.data.size(), 8u * 512) << "only the piece before the failure";
    EXPECT_EQ(read.command.bytes, 8u * 512);
}

TEST_F(ClassHelpersTest, WriteSendsTheCallersBytesInPieces) {
    fake.editConfiguration = [](auto& c) { c.MaximumTransferLength = 1024; };
    static std::vector<uint8_t> received;
    received.clear();
    fake.target = [](SCSI_REQUEST_BLOCK& srb) {
        const auto* data = static_cast<const uint8_t*>(srb.DataBuffer);
        received.insert(received.end(), data, data + srb.DataTransferLength);
    };
    Start();
    // Cleared again after loading, so that only bytes from the write under test are compared.
    received.clear();
    std::vector<uint8_t> data(3 * 512);
    // A pattern that wraps at 256, for example byte 37 gives 259 and is stored as 3.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    const host::CommandResult result = helpers->Write(0, 10, data, 512);
    EXPECT_TRUE(result.Ok());
    EXPECT_EQ(result.bytes, data.size());
    EXPECT_EQ(received, data);
    ASSERT_EQ(fake.started.size(), 2u);
    EXPECT_EQ(fake.started[0].Cdb[0], 0x2A);
    // 1024 bytes hold two blocks, so three blocks from LBA 10 become a piece of two and a piece of
    // one, and the second starts at 12.
    EXPECT_EQ(fake.started[1].Cdb[5], 12);
}

TEST_F(ClassHelpersTest, ReadCapacityDecodesBigEndianFields) {
    fake.target = [](SCSI_REQUEST_BLOCK& srb) {
        // The first four bytes are the address of the last block, 0x1FFFF, and the next four the
        // block length, 0x200. Addresses start at 0, so Blocks() is one more than the last
        // address: 0x20000.
        const uint8_t answer[8] = {0x00, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00};
        std::memcpy(srb.DataBuffer, answer, sizeof answer);
    };
    Start();
    const host::CapacityResult capacity = helpers->ReadCapacity(0);
    ASSERT_TRUE(capacity.command.Ok());
    EXPECT_EQ(capacity.lastLba, 0x1FFFFu);
    EXPECT_EQ(capacity.blockLength, 512u);
    EXPECT_EQ(capacity.Blocks(), 0x20000u);
}

TEST_F(ClassHelpersTest, ArgumentsTheScsiLayerCannotCarryAreRefusedBeforeSending) {
    Start();
    // One byte more than the 16 a CDB can hold in the SRB.
    const std::vector<uint8_t> longCdb(17, 0);
    const std::vector<uint8_t> block(512, 0);
    const std::vector<uint8_t> partial(100, 0);
    EXPECT_THROW(helpers->ExecuteCdb(0, 0, longCdb, host::Transfer::None()), std::invalid_argument);
    EXPECT_THROW(helpers->ExecuteCdb(0, 0, {}, host::Transfer::None()), std::invalid_argument);
    EXPECT_THROW(helpers->TestUnitReady(8), std::invalid_argument);
    EXPECT_THROW(helpers->TestUnitReady(0, 8), std::invalid_argument);
    EXPECT_THROW(helpers->Write(0, 0, partial, 512), std::invalid_argument);
    // Two blocks from the last 32-bit address would put the second at 0x100000000. The read below
    // overruns in the same way: 0xFFFFFFF0 plus 0x20 is 0x100000010.
    EXPECT_THROW(helpers->Write(0, 0xFFFFFFFF, std::vector<uint8_t>(1024), 512),
                 std::invalid_argument);
    EXPECT_THROW(helpers->Read(0, 0xFFFFFFF0, 0x20, 512), std::invalid_argument);
    EXPECT_THROW(helpers->Read(0, 0, 1, 0), std::invalid_argument);
    // Checked after all the calls: a refusal that came only once part of the work had been sent
    // would show up here.
    EXPECT_TRUE(fake.started.empty());
}

TEST_F(ClassHelpersTest, MiniportThatStopsTakingRequestsGetsAnAnswerNotAHang) {
    Start();
    // Completes the request but never asks for the next one. The first command therefore succeeds,
    // while the second cannot be started and is flushed, with one NextRequestMissing recorded.
    fake.startIo = [](PVOID a, PSCSI_REQUEST_BLOCK s) {
        s->SrbStatus = SRB_STATUS_SUCCESS;
        ScsiPortNotification(RequestComplete, a, s);
    };
    EXPECT_TRUE(helpers->TestUnitReady(0).Ok());
    EXPECT_EQ(helpers->TestUnitReady(0).srbStatus, SRB_STATUS_REQUEST_FLUSHED);
    EXPECT_EQ(port->Contract().Count(host::Violation::NextRequestMissing), 1u);
}

}  // namespace
}  // namespace orvane::test
