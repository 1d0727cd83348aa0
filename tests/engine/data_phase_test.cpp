// The data phase's roads, each a small scenario on the simulated machine.
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "controller/controller.h"
#include "engine/phase_engine.h"
#include "link/link.h"
#include "tests/engine/driver_scenario.h"

namespace orvane::test {
namespace {

using sim::PortKind;
using sim::Script;

constexpr uint8_t kDiskId = 0;

std::vector<uint8_t> Pattern(size_t count, uint8_t first = 0) {
    std::vector<uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

std::vector<uint8_t> Read10(uint32_t lba, uint16_t blocks) {
    return {0x28, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0,
            uint8_t(blocks >> 8), uint8_t(blocks), 0};
}
// READ BUFFER / WRITE BUFFER in data mode: no command class of their own.
std::vector<uint8_t> ReadBuffer(uint32_t length) {
    return {0x3C, 0x02, 0, 0, 0, 0, uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length), 0};
}
std::vector<uint8_t> WriteBuffer(uint32_t length) {
    return {0x3B, 0x02, 0, 0, 0, 0, uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length), 0};
}
const std::vector<uint8_t> kInquiry = {0x12, 0, 0, 0, 36, 0};

Script DataInScript(std::vector<uint8_t> bytes) {
    return Script().Answer().Command().DataIn(std::move(bytes)).Status(0x00).Message({0x00}).BusFree();
}
Script DataOutScript(uint32_t count) {
    return Script().Answer().Command().DataOut(count).Status(0x00).Message({0x00}).BusFree();
}

const sim::Exchange& LastExchange(DriverScenario& s, uint8_t id = kScriptedId) {
    return s.Machine().TargetAt(id)->Exchanges().back();
}

size_t BlockStarts(const EventRecorder& events, uint8_t addressByte) {
    size_t n = 0;
    for (const sim::LinkEvent& e : events.Link()) {
        if (e.kind == sim::LinkEventKind::BlockStart && e.value == addressByte) ++n;
    }
    return n;
}

// Reads of the data register that moved data bytes by handshake: arbitration
// reads it once to see the ids, the status and message bytes once each.
size_t HandshakeDataReads(const EventRecorder& events) {
    constexpr size_t kArbitrationStatusAndMessage = 3;
    return events.Reads(REG_DATA) - kArbitrationStatusAndMessage;
}

bool BlockModeSetUp(const EventRecorder& events) {
    const std::vector<uint8_t> modes = events.Writes(REG_MODE);
    return std::find(modes.begin(), modes.end(), MODE_BLOCK_TRANSFER) != modes.end();
}

// ---- READ(10) of four blocks in every link mode -------------------------------

struct LinkCase {
    const char* name;
    PortKind kind;
    uint8_t linkMode;
};

const LinkCase kLinkCases[] = {
    {"Nibble", PortKind::Spp, LINK_NIBBLE},
    {"Split", PortKind::Split, LINK_SPLIT},
    {"Byte", PortKind::Ps2, LINK_BYTE},
    {"Epp", PortKind::Epp, LINK_EPP},
};

class FourBlocks : public testing::TestWithParam<LinkCase> {};

TEST_P(FourBlocks, ReadTheDiskImageInBlocksOfTheLinkMode) {
    const LinkCase& c = GetParam();
    sim::MachineConfig config;
    config.ports = {sim::PortConfig{0x378, c.kind, true}};
    config.targets[kDiskId].kind = sim::DeviceKind::Disk;
    config.targets[kDiskId].sizeBytes = 1 << 20;
    config.targets[kDiskId].timing = sim::DefaultTiming(sim::DeviceKind::Disk);
    DriverScenario s(config);
    ASSERT_EQ(s.Adapter().LinkMode, c.linkMode);
    std::span<uint8_t> medium = s.Machine().TargetAt(kDiskId)->Medium();
    for (size_t i = 0; i < medium.size(); ++i) medium[i] = uint8_t(i * 7 + (i >> 9));
    // The disk reports UNIT ATTENTION after the probe's reset: clear it first.
    (void)s.Helpers().TestUnitReady(kDiskId);

    std::vector<uint8_t> buffer(2048);
    host::Request request;
    FillExecute(request, kDiskId, Read10(8, 4), buffer.data(), 2048);
    s.Run(request);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), medium.begin() + 8 * 512));
    EXPECT_EQ(s.Events().Count(sim::LinkEventKind::Priming), 1u);
    EXPECT_EQ(HandshakeDataReads(s.Events()), 0u) << "no remainder by handshake";
    EXPECT_TRUE(BlockModeSetUp(s.Events()));
}

INSTANTIATE_TEST_SUITE_P(LinkModes, FourBlocks, testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- 600 bytes in: the remainder, then a block ----------------------------------

struct SixHundredCase {
    const char* name;
    const char* options;
    size_t handshakeReads;  // data register reads of the remainder
};

class SixHundredIn : public testing::TestWithParam<SixHundredCase> {};

TEST_P(SixHundredIn, LandsInOrder) {
    const SixHundredCase& c = GetParam();
    const std::vector<uint8_t> data = Pattern(600, 3);
    DriverScenario s(ScriptedMachine({DataInScript(data)}), c.options ? std::optional<std::string>(c.options) : std::nullopt);
    std::vector<uint8_t> buffer(600);
    host::Request request;
    FillExecute(request, kScriptedId, ReadBuffer(600), buffer.data(), 600);

    s.Run(request);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_TRUE(SameBytes(buffer, data));
    EXPECT_EQ(HandshakeDataReads(s.Events()), c.handshakeReads);
}

INSTANTIATE_TEST_SUITE_P(Table, SixHundredIn,
                         testing::Values(SixHundredCase{"Blocked", nullptr, 88},
                                         SixHundredCase{"Unblocked", "/z1", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The INQUIRY rule --------------------------------------------------------------

struct InquiryCase {
    uint8_t peripheral;
    bool marksUnblocked;
};

class InquiryRule : public testing::TestWithParam<InquiryCase> {};

TEST_P(InquiryRule, MarksOnlyScanners) {
    const InquiryCase& c = GetParam();
    DriverScenario s(ScriptedMachine({DataInScript(InquiryBytes(c.peripheral))}));
    std::vector<uint8_t> buffer(36);
    host::Request request;
    FillExecute(request, kScriptedId, kInquiry, buffer.data(), 36);

    s.Run(request);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(buffer, InquiryBytes(c.peripheral));
    EXPECT_EQ(s.Adapter().TargetFlags[kScriptedId] & TF_UNBLOCKED, c.marksUnblocked ? TF_UNBLOCKED : 0u);
    EXPECT_EQ(s.Adapter().InquiryPending, 0);
    // All 36 bytes by handshake: no block mode.
    EXPECT_EQ(HandshakeDataReads(s.Events()), 36u);
    EXPECT_FALSE(BlockModeSetUp(s.Events()));
    for (ULONG t = 0; t < TARGET_FLAG_WORDS; ++t) {
        if (t != kScriptedId) EXPECT_EQ(s.Adapter().TargetFlags[t], 0u) << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, InquiryRule,
                         testing::Values(InquiryCase{0x06, true}, InquiryCase{0x26, true},
                                         InquiryCase{0x05, false}, InquiryCase{0x1F, false},
                                         InquiryCase{0x00, false}, InquiryCase{0x7F, false}),
                         [](const auto& info) { return "Peripheral" + std::to_string(info.param.peripheral); });

// The rule looks at the buffer's first byte after the handshake bytes and
// before the first block. An INQUIRY of 512 bytes has no handshake bytes:
// the rule sees what the buffer held before the data came, not the device
// type the block then brings.
struct InquiryBlockCase {
    const char* name;
    uint8_t bufferBefore;
    uint8_t peripheral;
    bool marksUnblocked;
};

class InquiryRuleBeforeTheFirstBlock : public testing::TestWithParam<InquiryBlockCase> {};

TEST_P(InquiryRuleBeforeTheFirstBlock, LooksAtTheBufferAsItIsThen) {
    const InquiryBlockCase& c = GetParam();
    std::vector<uint8_t> data = InquiryBytes(c.peripheral);
    data.resize(512, 0x20);
    DriverScenario s(ScriptedMachine({DataInScript(data)}));
    std::vector<uint8_t> buffer(512, c.bufferBefore);
    host::Request request;
    FillExecute(request, kScriptedId, {0x12, 0, 0, 0x02, 0x00, 0}, buffer.data(), 512);

    s.Run(request);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_TRUE(SameBytes(buffer, data));
    EXPECT_EQ(HandshakeDataReads(s.Events()), 0u) << "one block, no handshake bytes";
    EXPECT_EQ(s.Adapter().TargetFlags[kScriptedId] & TF_UNBLOCKED, c.marksUnblocked ? TF_UNBLOCKED : 0u);
    EXPECT_EQ(s.Adapter().InquiryPending, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, InquiryRuleBeforeTheFirstBlock,
                         testing::Values(InquiryBlockCase{"ScannerOverZeros", 0x00, 0x06, false},
                                         InquiryBlockCase{"DiskOverAScannerByte", 0x06, 0x00, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A scanner at id 7 (the adapter moved to 6) has no flag word to mark.
TEST(InquiryRuleAtTarget7, ChangesNothing) {
    sim::MachineConfig config = ScriptedMachine({});
    config.targets[7] = config.targets[kScriptedId];
    config.targets[kScriptedId] = {};
    config.targets[7].scripts.push_back(DataInScript(InquiryBytes(0x06)));
    DriverScenario s(config, "/i6");
    ASSERT_EQ(s.Adapter().InitiatorId, 6);
    std::vector<uint8_t> buffer(36);
    host::Request request;
    FillExecute(request, 7, kInquiry, buffer.data(), 36);

    s.Run(request);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_SUCCESS);
    for (ULONG t = 0; t < TARGET_FLAG_WORDS; ++t) EXPECT_EQ(s.Adapter().TargetFlags[t], 0u) << t;
    EXPECT_EQ(s.Adapter().BlockSize, 512u);
}

// ---- The paced roads ------------------------------------------------------------------

// READ TOC belongs to the group the data phase reads paced in one piece.
TEST(PacedRoad, ReadTocOf804BytesIsOnePiece) {
    const std::vector<uint8_t> toc = Pattern(804, 9);
    DriverScenario s(ScriptedMachine({DataInScript(toc)}));
    std::vector<uint8_t> buffer(804);
    host::Request request;
    FillExecute(request, kScriptedId, {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0}, buffer.data(), 804);

    s.Run(request);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_TRUE(SameBytes(buffer, toc));
    EXPECT_EQ(s.Events().Count(sim::LinkEventKind::Priming), 1u);
    EXPECT_EQ(HandshakeDataReads(s.Events()), 0u);
    EXPECT_TRUE(BlockModeSetUp(s.Events()));
    EXPECT_EQ(s.Events().Writes(REG_MODE).back(), MODE_NONE) << "torn down";
}

// A target slower than any block read: without the INQUIRY mark the block
// read outruns it; once INQUIRY named it a scanner it is read paced.
TEST(PacedRoad, SlowTargetUnderrunsUnlessInquiryMarkedIt) {
    for (bool inquireFirst : {false, true}) {
        SCOPED_TRACE(inquireFirst ? "after INQUIRY" : "unmarked");
        const std::vector<uint8_t> image = Pattern(1024, 5);
        std::vector<Script> scripts;
        if (inquireFirst) scripts.push_back(DataInScript(InquiryBytes(0x06)));
        scripts.push_back(DataInScript(image));
        sim::MachineConfig config = ScriptedMachine(std::move(scripts));
        config.targets[kScriptedId].timing.byteDelayNs = 8'000;
        DriverScenario s(config);
        if (inquireFirst) {
            std::vector<uint8_t> inquiry(36);
            host::Request request;
            FillExecute(request, kScriptedId, kInquiry, inquiry.data(), 36);
            s.Run(request);
            ASSERT_NE(s.Adapter().TargetFlags[kScriptedId] & TF_UNBLOCKED, 0u);
        } else {
            s.ExpectCheck(sim::CheckKind::LinkUnderrun);
        }
        std::vector<uint8_t> buffer(1024);
        host::Request request;
        FillExecute(request, kScriptedId, Read10(0, 2), buffer.data(), 1024);

        s.Run(request);

        if (inquireFirst) {
            EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_SUCCESS);
            EXPECT_TRUE(SameBytes(buffer, image));
        }
    }
}

// A vendor command of the 0xD0-0xDF group from a target slower than any block
// read, never marked by INQUIRY: its data is read paced in one piece, so the
// link never outruns it (an underrun would fail the scenario).
TEST(PacedRoad, VendorD0CommandOfASlowTargetIsOnePacedPiece) {
    const std::vector<uint8_t> status = Pattern(600, 3);
    sim::MachineConfig config = ScriptedMachine({DataInScript(status)});
    config.targets[kScriptedId].timing.byteDelayNs = 8'000;
    DriverScenario s(config);
    std::vector<uint8_t> buffer(600);
    host::Request request;
    FillExecute(request, kScriptedId, {0xD5, 0, 0, 0x02, 0x58, 0}, buffer.data(), 600);

    s.Run(request);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_TRUE(SameBytes(buffer, status));
    EXPECT_EQ(s.Adapter().TargetFlags[kScriptedId] & TF_UNBLOCKED, 0u);
    EXPECT_EQ(HandshakeDataReads(s.Events()), 0u) << "no remainder by handshake";
    EXPECT_EQ(s.Events().Count(sim::LinkEventKind::Priming), 1u);
}

// ---- A target that pauses inside a block ---------------------------------------------

// The ready line is looked at once per block; inside it the link reads
// blind. A target that stops at byte 100 of a 512-byte block that is not the
// last is outrun: the strobes that find the FIFO empty read 0xFF (the
// machine records each as an underrun), and the bytes the target sends after
// its pause are left on the bus for the next entry of the data phase, which
// drops them as excess. The request does not report success. The last block
// is read checked: a pause there is waited for, byte by byte, and one longer
// than a byte's wait ends the read there, the next pass taking the rest by
// handshake; the data arrives whole either way.
struct PauseCase {
    const char* name;
    PortKind kind;
    uint32_t length;   // of the read: one block, or two with the pause in the first
    uint64_t pauseNs;  // at byte 100
    bool outrun;
    // The byte after the pause came once the checked read had given up on
    // it, while block mode still ran: the controller took it into the read
    // buffer, where nothing reads it.
    bool lost = false;
};

class PauseInsideABlock : public testing::TestWithParam<PauseCase> {};

TEST_P(PauseInsideABlock, IsOutrunOnlyInABlockReadBlind) {
    const PauseCase& c = GetParam();
    const std::vector<uint8_t> data = Pattern(c.length, 1);
    sim::MachineConfig config = ScriptedMachine({DataInScript(data)}, c.kind);
    config.targets[kScriptedId].timing.pauseAtByte = 100;
    config.targets[kScriptedId].timing.pauseNs = c.pauseNs;
    DriverScenario s(config);
    if (c.outrun) s.ExpectCheck(sim::CheckKind::LinkUnderrun);
    std::vector<uint8_t> buffer(c.length, 0xEE);
    host::Request request;
    FillExecute(request, kScriptedId, ReadBuffer(c.length), buffer.data(), c.length);

    s.Run(request);

    EXPECT_TRUE(SameBytes(std::span(buffer).first(100), std::span(data).first(100)))
        << "the bytes before the pause arrive";
    if (c.outrun) {
        EXPECT_EQ(buffer[100], 0xFF) << "read while the target paused";
        EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_DATA_OVERRUN);
        EXPECT_GT(s.Machine().Checks().Count(sim::CheckKind::LinkUnderrun), 0u);
    } else if (c.lost) {
        EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_DATA_OVERRUN);
        EXPECT_EQ(request.srb.DataTransferLength, 100u) << "what came before the lost byte, nothing after it";
    } else {
        EXPECT_TRUE(SameBytes(buffer, data));
        EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_SUCCESS);
        EXPECT_EQ(request.srb.DataTransferLength, c.length);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PauseInsideABlock,
    testing::Values(PauseCase{"NibbleBlindBlock", PortKind::Spp, 1024, 200'000, true},
                    PauseCase{"EppBlindBlock", PortKind::Epp, 1024, 200'000, true},
                    PauseCase{"NibbleLastBlockWaitedFor", PortKind::Spp, 512, 200'000, false},
                    PauseCase{"EppLastBlockWaitedFor", PortKind::Epp, 512, 200'000, false},
                    PauseCase{"NibbleLastBlockRestByHandshake", PortKind::Spp, 512, 2'000'000, false},
                    PauseCase{"EppLastBlockRestByHandshake", PortKind::Epp, 512, 2'000'000, false},
                    PauseCase{"EppLastBlockByteLostInTheReadBuffer", PortKind::Epp, 512, 250'000, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Data out ------------------------------------------------------------------------

struct OutCase {
    const char* name;
    const char* options;
    bool blockMode;
};

class ThousandOut : public testing::TestWithParam<OutCase> {};

TEST_P(ThousandOut, ReachesTheTargetInOrder) {
    const OutCase& c = GetParam();
    DriverScenario s(ScriptedMachine({DataOutScript(1000)}),
                     c.options ? std::optional<std::string>(c.options) : std::nullopt);
    std::vector<uint8_t> data = Pattern(1000, 11);
    host::Request request;
    FillExecute(request, kScriptedId, WriteBuffer(1000), data.data(), 1000);

    s.Run(request);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_TRUE(SameBytes(LastExchange(s).dataOut, data));
    EXPECT_EQ(BlockModeSetUp(s.Events()), c.blockMode);
}

INSTANTIATE_TEST_SUITE_P(Table, ThousandOut,
                         testing::Values(OutCase{"BytesThenBlock", nullptr, true},
                                         OutCase{"AllBytes", "/z1", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The pause after each block ----------------------------------------------------------

struct DelayCase {
    const char* options;
    uint32_t stallUs;        // each block's pause is made of stalls of this length
    uint32_t stallsPerBlock; // and this many of them
};

class BlockDelay : public testing::TestWithParam<DelayCase> {};

// Four blocks, four pauses: the last block's included. Each pause is the
// option's hundreds of microseconds, made of stalls shorter than a full
// millisecond, as few as can be and of one length.
TEST_P(BlockDelay, PausesAfterEveryBlock) {
    const DelayCase& c = GetParam();
    const uint32_t pauseUs = static_cast<uint32_t>(std::stoul(c.options + 2, nullptr, 16)) * 100;
    DriverScenario s(ScriptedMachine({DataInScript(Pattern(2048))}), std::string(c.options));
    std::vector<uint8_t> buffer(2048);
    host::Request request;
    FillExecute(request, kScriptedId, ReadBuffer(2048), buffer.data(), 2048);

    s.Run(request);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_TRUE(SameBytes(buffer, Pattern(2048)));
    EXPECT_EQ(s.Stalls(c.stallUs), 4u * c.stallsPerBlock);
    EXPECT_EQ(s.Stalls(c.stallUs) * c.stallUs, 4u * pauseUs) << "the pauses keep their length";
    EXPECT_EQ(s.Stalls(1000), 0u) << "no stall of a full millisecond";
}

INSTANTIATE_TEST_SUITE_P(Table, BlockDelay,
                         testing::Values(DelayCase{"/s3", 300, 1}, DelayCase{"/s9", 900, 1},
                                         DelayCase{"/sA", 500, 2}, DelayCase{"/sC", 600, 2},
                                         DelayCase{"/sF", 750, 2}),
                         [](const auto& info) { return std::string(info.param.options + 1); });

// ---- No data asked for, and more data than asked for ------------------------------------

struct OverrunCase {
    const char* name;
    std::vector<uint8_t> cdb;
    uint32_t length;
    bool in;
    uint32_t targetBytes;   // what the target moves
};

class Overrun : public testing::TestWithParam<OverrunCase> {};

// Nothing past the request's length is stored or sent from the buffer, the
// bytes delivered stay as delivered, and the request says so.
TEST_P(Overrun, DropsOrZeroFillsAndReportsOverrun) {
    const OverrunCase& c = GetParam();
    const std::vector<uint8_t> data = Pattern(c.targetBytes, 1);
    DriverScenario s(ScriptedMachine({c.in ? DataInScript(data) : DataOutScript(c.targetBytes)}));
    constexpr size_t kGuard = 64;
    std::vector<uint8_t> buffer(c.length + kGuard, 0xA5);
    const std::vector<uint8_t> outData = Pattern(c.length, 40);
    if (!c.in) std::copy(outData.begin(), outData.end(), buffer.begin());
    host::Request request;
    FillExecute(request, kScriptedId, c.cdb, c.length ? buffer.data() : nullptr, c.length);

    s.Run(request);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_DATA_OVERRUN);
    EXPECT_EQ(request.srb.ScsiStatus, 0x00);
    if (c.in) {
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.length, data.begin()));
        EXPECT_EQ(LastExchange(s).dataIn.size(), c.targetBytes);
    } else {
        std::vector<uint8_t> expected = outData;
        expected.resize(c.targetBytes, 0x00);
        EXPECT_TRUE(SameBytes(LastExchange(s).dataOut, expected));
    }
    EXPECT_TRUE(std::all_of(buffer.begin() + c.length, buffer.end(), [](uint8_t b) { return b == 0xA5; }));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Overrun,
    testing::Values(OverrunCase{"InPastBlocks", ReadBuffer(600), 600, true, 1024},
                    OverrunCase{"InZeroLength", ReadBuffer(0), 0, true, 4},
                    OverrunCase{"InZeroLengthUnsplit", {0x43, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, true, 4},
                    OverrunCase{"InPacedPiece", {0x43, 0, 0, 0, 0, 0, 0, 0, 100, 0}, 100, true, 700},
                    OverrunCase{"OutPastBlocks", WriteBuffer(1000), 1000, false, 1024},
                    OverrunCase{"OutZeroLength", WriteBuffer(0), 0, false, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Excess data is drained a block at most per entry of the data phase, each
// entry one pass of the engine with its pacing: a target that never stops
// sending, or asking, keeps meeting the passes, and so the watchdog that
// counts them. Each further block of excess costs an entry and the decode
// that finds the data phase again.
struct ExcessCase {
    const char* name;
    bool in;
    uint32_t excess;   // bytes the target moves past the 16 asked
    uint64_t entries;  // data-phase entries they take
};

class ExcessBound : public testing::TestWithParam<ExcessCase> {};

TEST_P(ExcessBound, TakesOneBlockAtMostPerEntry) {
    const ExcessCase& c = GetParam();
    constexpr uint32_t kAsked = 16;
    const auto passes = [&](uint32_t moved, uint8_t srbStatus) {
        DriverScenario s(ScriptedMachine({c.in ? DataInScript(Pattern(moved)) : DataOutScript(moved)}));
        std::vector<uint8_t> buffer = Pattern(kAsked, 7);
        host::Request request;
        FillExecute(request, kScriptedId, c.in ? ReadBuffer(kAsked) : WriteBuffer(kAsked), buffer.data(),
                    kAsked);
        s.Run(request);
        EXPECT_EQ(request.srb.SrbStatus, srbStatus);
        return s.Stalls(PHASE_PASS_PAUSE_US);
    };
    const uint64_t exact = passes(kAsked, SRB_STATUS_SUCCESS);
    const uint64_t over = passes(kAsked + c.excess, SRB_STATUS_DATA_OVERRUN);
    EXPECT_EQ(over - exact, 2 * c.entries) << exact << " passes for the exact transfer, " << over
                                           << " with the excess";
}

INSTANTIATE_TEST_SUITE_P(Table, ExcessBound,
                         testing::Values(ExcessCase{"InOneBlock", true, 512, 1},
                                         ExcessCase{"InOneBlockAndAByte", true, 513, 2},
                                         ExcessCase{"InFourBlocks", true, 2048, 4},
                                         ExcessCase{"OutOneBlock", false, 512, 1},
                                         ExcessCase{"OutOneBlockAndAByte", false, 513, 2},
                                         ExcessCase{"OutFourBlocks", false, 2048, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// A zero-length data-in is no reason for block mode or a paced read.
// The target sends two bytes anyway: they are taken off the bus and dropped,
// the buffer around the empty transfer is left alone, and the request says
// the target moved more than asked.
TEST(ZeroLengthDataIn, ReadsNothingIntoTheBuffer) {
    DriverScenario s(ScriptedMachine({DataInScript({0x55, 0x66})}));
    std::vector<uint8_t> guard(4, 0xEE);
    host::Request request;
    FillExecute(request, kScriptedId, {0x43, 0, 0, 0, 0, 0, 0, 0, 0, 0}, guard.data(), 0);

    s.Run(request);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_DATA_OVERRUN);
    EXPECT_EQ(guard, std::vector<uint8_t>(4, 0xEE));
    EXPECT_EQ(s.Machine().TargetAt(kScriptedId)->Exchanges().back().dataIn,
              (std::vector<uint8_t>{0x55, 0x66}));
    EXPECT_FALSE(BlockModeSetUp(s.Events()));
    EXPECT_EQ(s.Events().Count(sim::LinkEventKind::Priming), 0u);
    EXPECT_EQ(s.Events().Count(sim::LinkEventKind::BlockStart), 0u);
}

// A status of CHECK CONDITION after an overrun stays an error: the port
// driver must still fetch the sense data.
TEST(OverrunWithCheckCondition, StaysAnError) {
    DriverScenario s(ScriptedMachine({Script().Answer().Command().DataIn(Pattern(40)).Status(0x02).Message({0x00}).BusFree()}));
    std::vector<uint8_t> buffer(20);
    host::Request request;
    FillExecute(request, kScriptedId, ReadBuffer(20), buffer.data(), 20);

    s.Run(request);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_ERROR);
    EXPECT_EQ(buffer, Pattern(20));
}

}  // namespace
}  // namespace orvane::test
