// Hostile targets and odd requests: every request ends within its bound and
// reports only what really crossed the bus (status, length, buffer bytes),
// with the port driver's data check watching each one.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <optional>

#include "controller/controller.h"
#include "controller/primitives.h"
#include "engine/phase_engine.h"
#include "tests/engine/driver_scenario.h"

namespace orvane::test {
namespace {

using scsi::BusPhase;
using sim::Script;

const std::vector<uint8_t> kTestUnitReady = {0x00, 0, 0, 0, 0, 0};
const std::vector<uint8_t> kInquiry36 = {0x12, 0, 0, 0, 36, 0};
const std::vector<uint8_t> kWrite10OneBlock = {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0};

std::vector<uint8_t> Counting(size_t count, uint8_t first) {
    std::vector<uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

void FillDirected(host::Request& request, std::vector<uint8_t> cdb, std::vector<uint8_t>& buffer,
                  ULONG flags) {
    FillExecute(request, kScriptedId, std::move(cdb), buffer.empty() ? nullptr : buffer.data(),
                static_cast<uint32_t>(buffer.size()));
    request.srb.SrbFlags = flags;
}

// Blocks that crossed the link in EPP mode: each one chooses the adapter's
// DMA data register (6) first.
size_t EppBlocks(DriverScenario& s) {
    const auto& link = s.Events().Link();
    return static_cast<size_t>(std::count_if(link.begin(), link.end(), [](const sim::LinkEvent& e) {
        return e.kind == sim::LinkEventKind::EppAddress && e.reg == 6;
    }));
}

size_t OverrunEntries(const std::vector<host::ErrorLogEntry>& log) {
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [](const auto& entry) {
        return entry.errorCode == SP_PROTOCOL_ERROR && entry.uniqueId == OVERRUN_UNIQUE_ID;
    }));
}

// ---- Short and long transfers ------------------------------------------------

struct ShortCase {
    const char* name;
    uint32_t asked;     // the buffer
    uint32_t sent;      // what the target sends (or takes) before its status
    uint8_t status;     // SCSI status
    uint8_t srbStatus;
    uint32_t reported;  // DataTransferLength at completion
    bool in = true;     // data in; otherwise the target takes data out
    sim::PortKind kind = sim::PortKind::Epp;
};

void PrintTo(const ShortCase& c, std::ostream* os) { *os << c.name; }

const std::vector<uint8_t> kWrite6 = {0x0A, 0, 0, 0, 1, 0};

class ShortTransfer : public testing::TestWithParam<ShortCase> {};

// The handshaked remainder counts what it took: a target with less to send,
// or less room, than the buffer holds ends the request short, with the
// length it moved.
TEST_P(ShortTransfer, ReportsTheBytesThatArrived) {
    const ShortCase& c = GetParam();
    const std::vector<uint8_t> sent = Counting(c.sent, 0x40);
    Script script = Script().Answer().Command();
    if (c.in)
        script.DataIn(sent);
    else
        script.DataOut(c.sent);
    DriverScenario s(ScriptedMachine({script.Status(c.status).Message({0x00}).BusFree()}, c.kind));
    std::vector<uint8_t> buffer = c.in ? std::vector<uint8_t>(c.asked, 0xEE) : Counting(c.asked, 0x10);
    const std::vector<uint8_t> original = buffer;
    host::Request request;
    FillDirected(request, c.in ? kInquiry36 : kWrite6, buffer, c.in ? SRB_FLAGS_DATA_IN : SRB_FLAGS_DATA_OUT);

    ASSERT_EQ(s.Run(request), host::RequestState::Completed);

    EXPECT_EQ(request.srb.SrbStatus, c.srbStatus);
    EXPECT_EQ(request.srb.DataTransferLength, c.reported);
    if (c.in) {
        EXPECT_TRUE(SameBytes(std::span(buffer).first(c.reported), std::span(sent).first(c.reported)));
        EXPECT_TRUE(std::all_of(buffer.begin() + c.reported, buffer.end(), [](uint8_t b) { return b == 0xEE; }))
            << "bytes past what arrived are left as they were";
    } else {
        EXPECT_EQ(buffer, original);
        EXPECT_TRUE(SameBytes(s.Machine().TargetAt(kScriptedId)->Exchanges().back().dataOut,
                              std::span(original).first(c.reported)));
    }
    EXPECT_EQ(OverrunEntries(s.RunLog()), 0u) << "a short transfer is no protocol error";
}

using sim::PortKind;

INSTANTIATE_TEST_SUITE_P(
    Table, ShortTransfer,
    testing::Values(ShortCase{"InquiryOf36Into100", 100, 36, 0x00, SRB_STATUS_DATA_OVERRUN, 36},
                    ShortCase{"NothingSent", 100, 0, 0x00, SRB_STATUS_DATA_OVERRUN, 0},
                    ShortCase{"CheckConditionStaysError", 100, 20, 0x02, SRB_STATUS_ERROR, 20},
                    ShortCase{"ExactlyAsAsked", 100, 100, 0x00, SRB_STATUS_SUCCESS, 100},
                    ShortCase{"ExactlyAsAskedOut", 100, 100, 0x00, SRB_STATUS_SUCCESS, 100, false},
                    // One byte short is as short as any: never a success.
                    ShortCase{"OneShortInNibble", 100, 99, 0x00, SRB_STATUS_DATA_OVERRUN, 99, true, PortKind::Spp},
                    ShortCase{"OneShortInSplit", 100, 99, 0x00, SRB_STATUS_DATA_OVERRUN, 99, true, PortKind::Split},
                    ShortCase{"OneShortInByte", 100, 99, 0x00, SRB_STATUS_DATA_OVERRUN, 99, true, PortKind::Ps2},
                    ShortCase{"OneShortInEpp", 100, 99, 0x00, SRB_STATUS_DATA_OVERRUN, 99, true, PortKind::Epp},
                    ShortCase{"OneShortOutNibble", 100, 99, 0x00, SRB_STATUS_DATA_OVERRUN, 99, false, PortKind::Spp},
                    ShortCase{"OneShortOutSplit", 100, 99, 0x00, SRB_STATUS_DATA_OVERRUN, 99, false, PortKind::Split},
                    ShortCase{"OneShortOutByte", 100, 99, 0x00, SRB_STATUS_DATA_OVERRUN, 99, false, PortKind::Ps2},
                    ShortCase{"OneShortOutEpp", 100, 99, 0x00, SRB_STATUS_DATA_OVERRUN, 99, false, PortKind::Epp}),
    [](const auto& info) { return std::string(info.param.name); });

// A block read of which the target sends only part, then GOOD: the last
// block is read against the ready line, so the read stops after the target's
// last byte in every link mode, and the request reports what crossed.
struct ShortBlockCase {
    const char* name;
    sim::PortKind kind;
    uint32_t sent;
};

class ShortLastBlock : public testing::TestWithParam<ShortBlockCase> {};

TEST_P(ShortLastBlock, ReportsTheBytesTheTargetSent) {
    const ShortBlockCase& c = GetParam();
    const std::vector<uint8_t> sent = Counting(c.sent, 0x10);
    DriverScenario s(ScriptedMachine(
        {Script().Answer().Command().DataIn(sent).Status(0x00).Message({0x00}).BusFree()}, c.kind));
    std::vector<uint8_t> buffer(512, 0xEE);
    host::Request request;
    FillDirected(request, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, buffer, SRB_FLAGS_DATA_IN);

    ASSERT_EQ(s.Run(request), host::RequestState::Completed);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_DATA_OVERRUN) << "short, GOOD";
    EXPECT_EQ(request.srb.DataTransferLength, c.sent);
    EXPECT_TRUE(SameBytes(std::span(buffer).first(c.sent), sent));
    EXPECT_TRUE(std::all_of(buffer.begin() + c.sent, buffer.end(), [](uint8_t b) { return b == 0xEE; }))
        << "nothing stored past the target's last byte";
    EXPECT_EQ(OverrunEntries(s.RunLog()), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShortLastBlock,
    testing::Values(ShortBlockCase{"NibbleOne", sim::PortKind::Spp, 1}, ShortBlockCase{"NibbleTwo", sim::PortKind::Spp, 2},
                    ShortBlockCase{"NibbleAllButOne", sim::PortKind::Spp, 511},
                    ShortBlockCase{"SplitOne", sim::PortKind::Split, 1}, ShortBlockCase{"SplitTwo", sim::PortKind::Split, 2},
                    ShortBlockCase{"SplitAllButOne", sim::PortKind::Split, 511},
                    ShortBlockCase{"ByteOne", sim::PortKind::Ps2, 1}, ShortBlockCase{"ByteTwo", sim::PortKind::Ps2, 2},
                    ShortBlockCase{"ByteAllButOne", sim::PortKind::Ps2, 511},
                    ShortBlockCase{"EppOne", sim::PortKind::Epp, 1}, ShortBlockCase{"EppTwo", sim::PortKind::Epp, 2},
                    ShortBlockCase{"EppAllButOne", sim::PortKind::Epp, 511}),
    [](const auto& info) { return std::string(info.param.name); });

// A target that sends one byte more than the buffer holds: the adapter takes
// that byte into its read buffer, one ahead of the link, and the target goes
// on to its status as if all were well. Only the ready line, looked at once
// the transfer is stopped, shows it; a read that took exactly what was sent
// shows nothing there.
struct ExtraByteCase {
    const char* name;
    std::vector<uint8_t> cdb;
    uint32_t asked;
    uint32_t sent;
    uint8_t srbStatus;
    size_t overrunEntries;
};

class ExtraByte : public testing::TestWithParam<ExtraByteCase> {};

TEST_P(ExtraByte, TakenIntoTheReadBufferIsNoSuccess) {
    const ExtraByteCase& c = GetParam();
    const std::vector<uint8_t> sent = Counting(c.sent, 0x30);
    DriverScenario s(ScriptedMachine({Script().Answer().Command().DataIn(sent).Status(0x00).Message({0x00}).BusFree()}));
    std::vector<uint8_t> buffer(c.asked, 0xEE);
    host::Request request;
    FillDirected(request, c.cdb, buffer, SRB_FLAGS_DATA_IN);

    ASSERT_EQ(s.Run(request), host::RequestState::Completed);

    EXPECT_EQ(request.srb.SrbStatus, c.srbStatus);
    EXPECT_EQ(request.srb.DataTransferLength, c.asked);
    EXPECT_TRUE(SameBytes(buffer, std::span(sent).first(c.asked)));
    EXPECT_EQ(OverrunEntries(s.RunLog()), c.overrunEntries);
}

const std::vector<uint8_t> kReadToc4 = {0x43, 0, 0, 0, 0, 0, 0, 0, 4, 0};  // paced: one piece

INSTANTIATE_TEST_SUITE_P(
    Table, ExtraByte,
    testing::Values(ExtraByteCase{"OneMoreThanABlock", kInquiry36, 512, 513, SRB_STATUS_DATA_OVERRUN, 1},
                    ExtraByteCase{"OneMoreThanAPacedPiece", kReadToc4, 3, 4, SRB_STATUS_DATA_OVERRUN, 1},
                    ExtraByteCase{"ABlockExactly", kInquiry36, 512, 512, SRB_STATUS_SUCCESS, 0},
                    ExtraByteCase{"APacedPieceExactly", kReadToc4, 4, 4, SRB_STATUS_SUCCESS, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The byte such a target left in the read buffer raises the ready line until
// the next data-in start empties the buffer: the next read must still know
// that this adapter's line tells, and read its last block checked, or a
// target with less to send than asked would have the whole block counted.
TEST(ExtraByte, LeftInTheReadBufferDoesNotBlindTheNextRead) {
    const std::vector<uint8_t> first = Counting(513, 0x30);
    const std::vector<uint8_t> second = Counting(4, 0x61);
    DriverScenario s(ScriptedMachine({Script().Answer().Command().DataIn(first).Status(0x00).Message({0x00}).BusFree(),
                                      Script().Answer().Command().DataIn(second).Status(0x00).Message({0x00}).BusFree()}));
    std::vector<uint8_t> buffer(512, 0xEE);
    host::Request overrun;
    FillDirected(overrun, kInquiry36, buffer, SRB_FLAGS_DATA_IN);
    ASSERT_EQ(s.Run(overrun), host::RequestState::Completed);
    ASSERT_EQ(overrun.srb.SrbStatus, SRB_STATUS_DATA_OVERRUN);

    std::fill(buffer.begin(), buffer.end(), 0xEE);
    host::Request request;
    FillDirected(request, kInquiry36, buffer, SRB_FLAGS_DATA_IN);
    ASSERT_EQ(s.Run(request), host::RequestState::Completed);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_DATA_OVERRUN);
    EXPECT_EQ(request.srb.DataTransferLength, second.size());
    EXPECT_TRUE(SameBytes(std::span(buffer).first(second.size()), second));
}

// A target that goes from selection straight to GOOD status never took the
// command, so nothing moved: no success, and the length says so.
TEST(ShortTransfer, TargetThatSkipsTheCommandPhaseMovedNothing) {
    DriverScenario s(ScriptedMachine({Script().Answer().Status(0x00).Message({0x00}).BusFree()}));
    std::vector<uint8_t> buffer(36, 0xEE);
    host::Request request;
    FillDirected(request, kInquiry36, buffer, SRB_FLAGS_DATA_IN);

    ASSERT_EQ(s.Run(request), host::RequestState::Completed);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_DATA_OVERRUN);
    EXPECT_EQ(request.srb.DataTransferLength, 0u);
}

// A target that asks for data before it was given a command: no byte of the
// buffer goes to it (the command it would belong to never crossed), the fill
// does, and the request moved nothing.
TEST(ShortTransfer, DataAskedBeforeTheCommandGetsOnlyTheFill) {
    DriverScenario s(ScriptedMachine({Script().Answer().DataOut(512).Status(0x00).Message({0x00}).BusFree()}));
    std::vector<uint8_t> buffer = Counting(512, 0x11);
    const std::vector<uint8_t> original = buffer;
    host::Request request;
    FillDirected(request, kWrite10OneBlock, buffer, SRB_FLAGS_DATA_OUT);

    ASSERT_EQ(s.Run(request), host::RequestState::Completed);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_DATA_OVERRUN);
    EXPECT_EQ(request.srb.DataTransferLength, 0u);
    EXPECT_EQ(buffer, original);
    const auto exchanges = s.Machine().TargetAt(kScriptedId)->Exchanges();
    ASSERT_FALSE(exchanges.empty());
    EXPECT_TRUE(std::all_of(exchanges.back().dataOut.begin(), exchanges.back().dataOut.end(),
                            [](uint8_t b) { return b == 0x00; }))
        << "only the fill crossed";
}

// A target that asks for the command a second time is starting it over: the
// CDB goes out again and the data starts again at the buffer's start. The
// first round stopped short; the second moves the whole length, and only it
// counts (the port driver's data check holds the buffer against the data of
// the last command phase).
struct AgainCase {
    const char* name;
    bool in;  // the target sends; otherwise it takes
};

class CommandAskedAgain : public testing::TestWithParam<AgainCase> {};

TEST_P(CommandAskedAgain, StartsTheDataOver) {
    const AgainCase& c = GetParam();
    const std::vector<uint8_t> first = Counting(20, 0x06);
    const std::vector<uint8_t> second = Counting(36, 0xA0);
    Script script = Script().Answer().Command();
    if (c.in)
        script.DataIn(first).Command().DataIn(second);
    else
        script.DataOut(20).Command().DataOut(36);
    DriverScenario s(ScriptedMachine({script.Status(0x00).Message({0x00}).BusFree()}));
    // Data out sends a buffer of its own; data in reads over a filler.
    std::vector<uint8_t> buffer = c.in ? std::vector<uint8_t>(36, 0xEE) : Counting(36, 0x50);
    const std::vector<uint8_t> original = buffer;
    const std::vector<uint8_t> cdb =
        c.in ? kInquiry36 : std::vector<uint8_t>{0x3B, 0x02, 0, 0, 0, 0, 0, 0, 36, 0};
    host::Request request;
    FillDirected(request, cdb, buffer, c.in ? SRB_FLAGS_DATA_IN : SRB_FLAGS_DATA_OUT);

    ASSERT_EQ(s.Run(request), host::RequestState::Completed);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(request.srb.DataTransferLength, 36u);
    EXPECT_EQ(OverrunEntries(s.RunLog()), 0u);
    EXPECT_TRUE(s.RunLog().empty());
    const auto& exchange = s.Machine().TargetAt(kScriptedId)->Exchanges().back();
    if (c.in) {
        EXPECT_TRUE(SameBytes(buffer, second)) << "the second round's bytes, from the start";
    } else {
        EXPECT_EQ(buffer, original);
        std::vector<uint8_t> taken = std::vector<uint8_t>(original.begin(), original.begin() + 20);
        taken.insert(taken.end(), original.begin(), original.end());
        EXPECT_TRUE(SameBytes(exchange.dataOut, taken)) << "the buffer from its start, each round";
    }
    std::vector<uint8_t> twice = cdb;
    twice.insert(twice.end(), cdb.begin(), cdb.end());
    EXPECT_EQ(exchange.command, twice) << "the command went out twice";
}

INSTANTIATE_TEST_SUITE_P(Table, CommandAskedAgain,
                         testing::Values(AgainCase{"DataIn", true}, AgainCase{"DataOut", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The target sends a few bytes into a 4096-byte read and goes to its status:
// the first block crosses the link past the end of the data (the machine
// says so), and the driver sees the target in the status phase and moves no
// second block, so the request neither waits out the block-ready bound nor
// reports success. How far into that blind block the target went no line
// tells, so none of it is reported: never a byte that did not cross (one
// byte is the target leaving as the read buffer is primed; in byte mode the
// block read after it reads a controller register, not data). A target
// still there for the block's last pair, read checked, vouches for it.
struct LeftInsideCase {
    const char* name;
    PortKind kind;
    uint32_t sent;
    // The machine sees the link read past the data; a byte-mode block read
    // begun after the target left reads register 0, which it cannot tell.
    bool underrunSeen = true;
    // The target left at the end of a block: its checked last pair vouches
    // for the block, and the whole of it is reported.
    bool atABlockEnd = false;
};

class LeftTheDataPhase : public testing::TestWithParam<LeftInsideCase> {};

TEST_P(LeftTheDataPhase, NoBlockAfterTheTargetLeftDataIn) {
    const LeftInsideCase& c = GetParam();
    const std::vector<uint8_t> sent = Counting(c.sent, 1);
    DriverScenario s(ScriptedMachine({Script().Answer().Command().DataIn(sent).Status(0x00).Message({0x00}).BusFree()},
                                     c.kind));
    if (c.underrunSeen) s.ExpectCheck(sim::CheckKind::LinkUnderrun);
    std::vector<uint8_t> buffer(4096, 0xEE);
    host::Request request;
    FillDirected(request, kInquiry36, buffer, SRB_FLAGS_DATA_IN);

    ASSERT_EQ(s.Run(request), host::RequestState::Completed);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_DATA_OVERRUN);
    EXPECT_LE(request.srb.DataTransferLength, c.sent) << "never more than crossed";
    if (c.atABlockEnd) EXPECT_EQ(request.srb.DataTransferLength, c.sent);
    EXPECT_TRUE(SameBytes(std::span(buffer).first(request.srb.DataTransferLength),
                          std::span(sent).first(request.srb.DataTransferLength)));
    // The first block's blind part and its checked pair, and no second block.
    if (c.kind == PortKind::Epp) EXPECT_EQ(EppBlocks(s), 2u);
    EXPECT_TRUE(s.RunLog().empty()) << "no block-ready wait ran out";
}

INSTANTIATE_TEST_SUITE_P(Table, LeftTheDataPhase,
                         testing::Values(LeftInsideCase{"Nibble", PortKind::Spp, 36},
                                         LeftInsideCase{"Split", PortKind::Split, 36},
                                         LeftInsideCase{"Byte", PortKind::Ps2, 36},
                                         LeftInsideCase{"Epp", PortKind::Epp, 36},
                                         LeftInsideCase{"ByteAfterThePrimedByte", PortKind::Ps2, 1, false},
                                         LeftInsideCase{"EppAfterThePrimedByte", PortKind::Epp, 1},
                                         LeftInsideCase{"ByteAtABlockEnd", PortKind::Ps2, 512, false, true},
                                         LeftInsideCase{"EppAtABlockEnd", PortKind::Epp, 512, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// 21,760 bytes for a WRITE(10) of one block: the 256-byte remainder goes
// first, the first block is taken half, and no further block is sent.
TEST(LeftTheDataPhaseOut, NoBlockAfterTheTargetLeftDataOut) {
    DriverScenario s(ScriptedMachine({Script().Answer().Command().DataOut(512).Status(0x00).Message({0x00}).BusFree()}));
    s.ExpectCheck(sim::CheckKind::LinkOverrun);
    std::vector<uint8_t> buffer = Counting(21760, 7);
    const std::vector<uint8_t> original = buffer;
    host::Request request;
    FillDirected(request, kWrite10OneBlock, buffer, SRB_FLAGS_DATA_OUT);

    ASSERT_EQ(s.Run(request), host::RequestState::Completed);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_DATA_OVERRUN);
    EXPECT_LE(request.srb.DataTransferLength, 256u + 512u) << "the remainder and one block";
    EXPECT_TRUE(SameBytes(s.Machine().TargetAt(kScriptedId)->Exchanges().back().dataOut,
                          std::span(original).first(512)));
    EXPECT_EQ(EppBlocks(s), 1u);
    EXPECT_EQ(buffer, original);
}

// The bytes before the blocks were all the target had: it goes to its status
// during the handshaked remainder (600 bytes: 88 by handshake, then a block),
// and the block is neither moved nor waited for. Waited for, the block-ready
// line would never come: ten million polls, and a time-out in the log.
struct BeforeTheBlocksCase {
    const char* name;
    bool in;
    bool disk;  // the disk's READ BUFFER descriptor (4 bytes), or a scripted target
};

class LeftBeforeTheFirstBlock : public testing::TestWithParam<BeforeTheBlocksCase> {};

TEST_P(LeftBeforeTheFirstBlock, NoBlockIsMovedOrWaitedFor) {
    const BeforeTheBlocksCase& c = GetParam();
    constexpr uint8_t kDiskId = 0;
    sim::MachineConfig config;
    uint8_t target = kScriptedId;
    if (c.disk) {
        target = kDiskId;
        config.ports = {sim::PortConfig{0x378, sim::PortKind::Epp, true}};
        config.targets[kDiskId].kind = sim::DeviceKind::Disk;
        config.targets[kDiskId].sizeBytes = 1 << 20;
        config.targets[kDiskId].timing = sim::DefaultTiming(sim::DeviceKind::Disk);
    } else {
        Script script = Script().Answer().Command();
        if (c.in)
            script.DataIn(Counting(4, 0x61));
        else
            script.DataOut(4);
        config = ScriptedMachine({script.Status(0x00).Message({0x00}).BusFree()});
    }
    DriverScenario s(config);
    // The disk reports UNIT ATTENTION after the probe's reset: clear it first.
    if (c.disk) (void)s.Helpers().TestUnitReady(kDiskId);
    // READ BUFFER in descriptor mode, WRITE BUFFER in data mode, 600 bytes.
    const std::vector<uint8_t> cdb = c.in ? std::vector<uint8_t>{0x3C, 0x03, 0, 0, 0, 0, 0, 0x02, 0x58, 0}
                                          : std::vector<uint8_t>{0x3B, 0x02, 0, 0, 0, 0, 0, 0x02, 0x58, 0};
    std::vector<uint8_t> buffer = c.in ? std::vector<uint8_t>(600, 0xEE) : Counting(600, 0x20);
    const std::vector<uint8_t> original = buffer;
    host::Request request;
    FillExecute(request, target, cdb, buffer.data(), 600);
    request.srb.SrbFlags = c.in ? SRB_FLAGS_DATA_IN : SRB_FLAGS_DATA_OUT;

    ASSERT_EQ(s.Run(request), host::RequestState::Completed);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_DATA_OVERRUN);
    EXPECT_EQ(request.srb.DataTransferLength, 4u);
    const auto& exchange = s.Machine().TargetAt(target)->Exchanges().back();
    if (c.in) {
        ASSERT_EQ(exchange.dataIn.size(), 4u);
        EXPECT_TRUE(SameBytes(std::span(buffer).first(4), exchange.dataIn));
        EXPECT_TRUE(std::all_of(buffer.begin() + 4, buffer.end(), [](uint8_t b) { return b == 0xEE; }));
    } else {
        EXPECT_TRUE(SameBytes(exchange.dataOut, std::span(original).first(4)));
        EXPECT_EQ(buffer, original);
    }
    EXPECT_TRUE(s.RunLog().empty()) << "no block-ready wait ran out";
    // Arbitration and selection stall as long as a missed ready poll, four
    // times; a block-ready wait that ran out would add ten million.
    EXPECT_LE(s.Stalls(BLOCK_READY_STALL_US), 8u) << "no ready-line wait beyond selection's own stalls";
}

INSTANTIATE_TEST_SUITE_P(Table, LeftBeforeTheFirstBlock,
                         testing::Values(BeforeTheBlocksCase{"DiskReadBufferDescriptor", true, true},
                                         BeforeTheBlocksCase{"ScriptedDataIn", true, false},
                                         BeforeTheBlocksCase{"ScriptedDataOut", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Data the wrong way round --------------------------------------------------

struct DirectionCase {
    const char* name;
    ULONG flags;
    bool targetSends;  // the target's data phase: data in, or data out
    // A request without a direction still gives a buffer and a length: the
    // target can neither fill nor drain it.
    bool noDataWithALength = false;
};

class WrongDirection : public testing::TestWithParam<DirectionCase> {};

// The request's flags decide: the buffer never receives data of a request
// that sends, and never goes out for one that receives.
TEST_P(WrongDirection, IsServedAsExcessAndTheBufferStaysAsItWas) {
    const DirectionCase& c = GetParam();
    const std::vector<uint8_t> deviceBytes = Counting(16, 0x90);
    Script script = Script().Answer().Command();
    if (c.targetSends)
        script.DataIn(deviceBytes);
    else
        script.DataOut(16);
    DriverScenario s(ScriptedMachine({script.Status(0x00).Message({0x00}).BusFree()}));
    std::vector<uint8_t> buffer = c.flags == SRB_FLAGS_NO_DATA_TRANSFER && !c.noDataWithALength
                                      ? std::vector<uint8_t>{}
                                      : Counting(16, 0x10);
    const std::vector<uint8_t> original = buffer;
    host::Request request;
    FillDirected(request, kTestUnitReady, buffer, c.flags);

    ASSERT_EQ(s.Run(request), host::RequestState::Completed);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_DATA_OVERRUN);
    EXPECT_EQ(request.srb.DataTransferLength, 0u);
    EXPECT_EQ(buffer, original);
    if (!c.targetSends) {
        EXPECT_EQ(s.Machine().TargetAt(kScriptedId)->Exchanges().back().dataOut,
                  std::vector<uint8_t>(16, 0x00))
            << "the target gets the fill, not the buffer";
    }
    EXPECT_EQ(OverrunEntries(s.RunLog()), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WrongDirection,
    testing::Values(DirectionCase{"DataInToADataOutRequest", SRB_FLAGS_DATA_OUT, true},
                    DirectionCase{"DataOutFromADataInRequest", SRB_FLAGS_DATA_IN, false},
                    DirectionCase{"DataInToANoDataRequest", SRB_FLAGS_NO_DATA_TRANSFER, true},
                    DirectionCase{"DataOutFromANoDataRequest", SRB_FLAGS_NO_DATA_TRANSFER, false},
                    DirectionCase{"DataInToANoDataRequestWithALength", SRB_FLAGS_NO_DATA_TRANSFER, true, true},
                    DirectionCase{"DataOutFromANoDataRequestWithALength", SRB_FLAGS_NO_DATA_TRANSFER, false,
                                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// A request without a direction asks for nothing to move, whatever its
// length: a target that goes from the command to GOOD has done all of it.
TEST(WrongDirection, NoDataRequestWithALengthThatMovesNothingSucceeds) {
    DriverScenario s(ScriptedMachine({Script().Answer().Command().Status(0x00).Message({0x00}).BusFree()}));
    std::vector<uint8_t> buffer = Counting(16, 0x10);
    host::Request request;
    FillDirected(request, kTestUnitReady, buffer, SRB_FLAGS_NO_DATA_TRANSFER);

    ASSERT_EQ(s.Run(request), host::RequestState::Completed);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(request.srb.DataTransferLength, 0u) << "nothing moved";
    EXPECT_EQ(buffer, Counting(16, 0x10));
    EXPECT_TRUE(s.RunLog().empty());
}

// Both flags leave the direction to the target, as before they existed.
TEST(WrongDirection, BothFlagsLetTheBusDecide) {
    const std::vector<uint8_t> deviceBytes = Counting(16, 0x90);
    DriverScenario s(ScriptedMachine({Script().Answer().Command().DataIn(deviceBytes).Status(0x00).Message({0x00}).BusFree()}));
    std::vector<uint8_t> buffer(16);
    host::Request request;
    FillDirected(request, kTestUnitReady, buffer, SRB_FLAGS_UNSPECIFIED_DIRECTION);

    ASSERT_EQ(s.Run(request), host::RequestState::Completed);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(buffer, deviceBytes);
}

// ---- The oracle fires --------------------------------------------------------

// A byte flipped on its way from the adapter to the processor lands in the
// buffer; the port driver's data check names it.
TEST(DataCheck, SeesAByteChangedOnTheWay) {
    // 0x37C is the EPP data port: the ready polls read it too, so the byte
    // flipped is one well inside the block.
    int reads = 0;
    bool flipped = false;
    const ReadFault flipOnce = [&](uint16_t port, uint8_t value) {
        if (port != 0x37C || ++reads != 200) return value;
        flipped = true;
        return static_cast<uint8_t>(value ^ 0x01);
    };
    std::vector<uint8_t> sent = Counting(512, 3);
    sim::MachineConfig config = ScriptedMachine({Script().Answer().Command().DataIn(sent).Status(0x00).Message({0x00}).BusFree()});
    bool armed = false;
    DriverScenario s(config, std::nullopt, [&](uint16_t port, uint8_t value) {
        return armed ? flipOnce(port, value) : value;
    });
    s.ExpectViolation(host::Violation::DataNotAsMoved);
    std::vector<uint8_t> buffer(512);
    host::Request request;
    FillDirected(request, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, buffer, SRB_FLAGS_DATA_IN);
    armed = true;

    ASSERT_EQ(s.Run(request), host::RequestState::Completed);

    EXPECT_TRUE(flipped);
    EXPECT_EQ(s.Port().Contract().Count(host::Violation::DataNotAsMoved), 1u);
}

// ---- Bounded whatever the target does -------------------------------------------

// BSY and C/D held with no REQ ever: the watchdog spares the command phase at
// ten million passes, and the last check a million passes later ends it.
TEST(FullCount, CommandPhaseWithoutReqEndsAtTheLastCheck) {
    DriverScenario s(ScriptedMachine({Script().Answer().Command().ShowPhase(BusPhase::Command).HoldBusy()}));
    host::Request request;
    FillExecute(request, kScriptedId, kTestUnitReady);

    ASSERT_EQ(s.Run(request, false), host::RequestState::Completed);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_PHASE_SEQUENCE_FAILURE);
    const auto log = s.RunLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].errorCode, uint32_t{SP_PROTOCOL_ERROR});
    EXPECT_EQ(log[0].uniqueId, uint32_t{WATCHDOG_UNIQUE_ID});
    // select, command, 11,000,001 phase passes (the last ends it), complete
    EXPECT_EQ(s.Stalls(PHASE_PASS_PAUSE_US), uint64_t{WATCHDOG_FINAL_PHASE_PASSES} + 4);
    std::cout << "[ host    ] last watchdog check: "
              << std::chrono::duration<double>(s.LastRunHostTime()).count() << " s host, "
              << s.LastRunNs() / 1e9 << " s virtual\n";
}

// ---- A target that hangs on a byte ---------------------------------------------

struct StallCase {
    const char* name;
    std::function<Script(Script)> hang;  // after the answer
    ULONG flags;
    uint32_t length;
    std::optional<sim::CheckKind> expected;  // ReceiveByte lets go of ACK all the same
};

class StalledHandshake : public testing::TestWithParam<StallCase> {};

// REQ raised and never dropped after the byte is acknowledged: the request
// ends at once, moving nothing more and counting nothing it cannot vouch for,
// instead of waiting out every handshake of every pass until the watchdog.
// The hang was that connection's: once a bus reset has freed the bus, the
// next request to the target, sound again, succeeds.
TEST_P(StalledHandshake, EndsTheRequestAtOnce) {
    const StallCase& c = GetParam();
    DriverScenario s(ScriptedMachine({c.hang(Script().Answer()), Script::Good()}));
    if (c.expected) s.ExpectCheck(*c.expected);
    std::vector<uint8_t> buffer(c.length, 0x5A);
    const std::vector<uint8_t> original = buffer;
    host::Request request;
    FillDirected(request, kTestUnitReady, buffer, c.flags);

    ASSERT_EQ(s.Run(request), host::RequestState::Completed);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_PHASE_SEQUENCE_FAILURE);
    EXPECT_EQ(request.srb.DataTransferLength, 0u);
    const auto log = s.RunLog();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const auto& entry) {
        return entry.errorCode == SP_PROTOCOL_ERROR && entry.uniqueId == STALLED_HANDSHAKE_UNIQUE_ID;
    }));
    EXPECT_LE(s.Stalls(PHASE_PASS_PAUSE_US), 8u) << "a handful of passes, not the watchdog's";
    if (c.flags == SRB_FLAGS_DATA_OUT) EXPECT_EQ(buffer, original);

    ASSERT_TRUE(s.Port().ResetBus(0));
    host::Request next;
    FillExecute(next, kScriptedId, kTestUnitReady);
    ASSERT_EQ(s.Run(next), host::RequestState::Completed);
    EXPECT_EQ(next.srb.SrbStatus, SRB_STATUS_SUCCESS) << "the stall is not carried over";
    EXPECT_TRUE(s.RunLog().empty());
}

const StallCase kStallCases[] = {
    {"CommandByte", [](Script s) { return s.HoldReq(BusPhase::Command); }, SRB_FLAGS_NO_DATA_TRANSFER, 0,
     std::nullopt},
    {"DataInByte", [](Script s) { return s.Command().HoldReq(BusPhase::DataIn); }, SRB_FLAGS_DATA_IN, 16,
     std::nullopt},
    {"DataInPastTheBuffer", [](Script s) { return s.Command().HoldReq(BusPhase::DataIn); },
     SRB_FLAGS_NO_DATA_TRANSFER, 0, std::nullopt},
    {"DataOutByte", [](Script s) { return s.Command().HoldReq(BusPhase::DataOut); }, SRB_FLAGS_DATA_OUT, 16,
     std::nullopt},
    {"DataOutPastTheBuffer", [](Script s) { return s.Command().HoldReq(BusPhase::DataOut); },
     SRB_FLAGS_NO_DATA_TRANSFER, 0, std::nullopt},
    {"StatusByte", [](Script s) { return s.Command().HoldReq(BusPhase::Status); }, SRB_FLAGS_NO_DATA_TRANSFER,
     0, sim::CheckKind::AckReleasedBeforeReqDrop},
};

INSTANTIATE_TEST_SUITE_P(Table, StalledHandshake, testing::ValuesIn(kStallCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A status out of its place ------------------------------------------------

// A target that gives its status before it asks for the command again has
// abandoned that round: the status of the round it finishes decides. One
// that gives GOOD and then moves data the request has no room for has given
// its word too early: the request is no success.
struct EarlyStatusCase {
    const char* name;
    std::function<Script(Script)> after;  // the answer
    std::vector<uint8_t> cdb;
    uint32_t length;
    ULONG flags;
    uint8_t srbStatus;
    size_t overrunEntries;
};

class StatusOutOfPlace : public testing::TestWithParam<EarlyStatusCase> {};

TEST_P(StatusOutOfPlace, TheLastRoundDecides) {
    const EarlyStatusCase& c = GetParam();
    DriverScenario s(ScriptedMachine({c.after(Script().Answer())}));
    std::vector<uint8_t> buffer(c.length, 0xEE);
    host::Request request;
    FillDirected(request, c.cdb, buffer, c.flags);

    ASSERT_EQ(s.Run(request), host::RequestState::Completed);

    EXPECT_EQ(request.srb.SrbStatus, c.srbStatus);
    EXPECT_EQ(OverrunEntries(s.RunLog()), c.overrunEntries);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatusOutOfPlace,
    testing::Values(
        EarlyStatusCase{"GoodBeforeTheCommandAskedAgain",
                        [](Script s) {
                            return s.Command().Status(0x00).Command().DataIn(Counting(36, 1)).Status(0x00)
                                .Message({0x00}).BusFree();
                        },
                        kInquiry36, 36, SRB_FLAGS_DATA_IN, SRB_STATUS_SUCCESS, 0},
        EarlyStatusCase{"GoodThenDataOut",
                        [](Script s) { return s.Command().Status(0x00).DataOut(100).Message({0x00}).BusFree(); },
                        kTestUnitReady, 0, SRB_FLAGS_NO_DATA_TRANSFER, SRB_STATUS_DATA_OVERRUN, 1},
        EarlyStatusCase{"GoodThenDataIn",
                        [](Script s) {
                            return s.Command().Status(0x00).DataIn(Counting(100, 1)).Message({0x00}).BusFree();
                        },
                        kTestUnitReady, 0, SRB_FLAGS_NO_DATA_TRANSFER, SRB_STATUS_DATA_OVERRUN, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A reset from another device in the middle of a byte --------------------

// Another device pulses RST while a byte of the handshaked road is on the
// bus, at every moment of that byte's handshake in turn, counted from the
// byte's REQ (out, from the moment the driver has seen that REQ: a reset
// before it leaves the data-out loop waiting out its REQ bound, which is
// another matter): the byte cut short is never counted, so the length
// reported never exceeds what the target sent or took, and the request is
// no success.
struct CutShortCase {
    const char* name;
    bool dataIn;
    uint64_t firstDelayNs, lastDelayNs;
};

class ResetCutsAByteShort : public testing::TestWithParam<CutShortCase> {};

TEST_P(ResetCutsAByteShort, TheByteIsNotCounted) {
    constexpr uint32_t kBytes = 24;
    constexpr uint32_t kCutAt = 12;  // the byte whose REQ starts the rogue's clock
    const std::vector<uint8_t> data = Counting(kBytes, 0x10);
    for (uint64_t delayNs = GetParam().firstDelayNs; delayNs <= GetParam().lastDelayNs; delayNs += 1'000) {
        SCOPED_TRACE(testing::Message() << "RST " << delayNs << " ns into byte " << kCutAt);
        const Script script = GetParam().dataIn
                                  ? Script().Answer().Command().DataIn(data).Status(0x00).Message({0x00}).BusFree()
                                  : Script().Answer().Command().DataOut(kBytes).Status(0x00).Message({0x00}).BusFree();
        DriverScenario s(ScriptedMachine({script}));
        std::vector<uint8_t> buffer = GetParam().dataIn ? std::vector<uint8_t>(kBytes, 0xEE) : data;
        host::Request request;
        const std::vector<uint8_t> cdb = GetParam().dataIn
                                             ? std::vector<uint8_t>{0x12, 0, 0, 0, kBytes, 0}
                                             : std::vector<uint8_t>{0x3B, 0x02, 0, 0, 0, 0, 0, 0, kBytes, 0};
        FillDirected(request, cdb, buffer, GetParam().dataIn ? SRB_FLAGS_DATA_IN : SRB_FLAGS_DATA_OUT);
        sim::RogueConfig rogue;
        rogue.event = sim::RogueConfig::Event::ReqRising;
        // The CDB's bytes come first, each with its REQ.
        rogue.occurrence = static_cast<uint32_t>(cdb.size()) + kCutAt;
        rogue.delayNs = delayNs;
        rogue.holdNs = 30;
        s.Machine().LetRogueLoose(rogue);

        ASSERT_EQ(s.Run(request), host::RequestState::Completed);
        // A reset between the driver's look at REQ and its ACK leaves the
        // ACK without a REQ: a race no polled handshake can close, and the
        // one rule the reset may make it break.
        if (s.Machine().Checks().Count(sim::CheckKind::AckWithoutReq) > 0) {
            s.ExpectCheck(sim::CheckKind::AckWithoutReq);
        }

        const auto& exchange = s.Machine().TargetAt(kScriptedId)->Exchanges().back();
        const size_t moved = GetParam().dataIn ? exchange.dataIn.size() : exchange.dataOut.size();
        EXPECT_LE(request.srb.DataTransferLength, moved);
        EXPECT_NE(request.srb.SrbStatus, SRB_STATUS_SUCCESS);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ResetCutsAByteShort,
                         testing::Values(CutShortCase{"DataIn", true, 0, 40'000},
                                         CutShortCase{"DataOut", false, 12'000, 40'000}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A target that fails inside a handshake ---------------------------------

// The target fails once inside the handshake of byte 12 of 24 on the
// handshaked road: it lets go of every line, changes the phase with REQ
// still up, or ends the byte and hangs holding BSY. Every request ends, the
// length never exceeds what the target sent or took, and none is a success.
struct FailCase {
    const char* name;
    bool dataIn;
    sim::HandshakeFailure how;
    uint8_t srbStatus;
};

class FailsInsideAHandshake : public testing::TestWithParam<FailCase> {};

TEST_P(FailsInsideAHandshake, TheRequestEndsAndCountsNoByteItCannotVouchFor) {
    const FailCase& c = GetParam();
    constexpr uint32_t kBytes = 24;
    const std::vector<uint8_t> data = Counting(kBytes, 0x10);
    Script script = Script().Answer().Command();
    if (c.dataIn) {
        script.DataIn(data);
    } else {
        script.DataOut(kBytes);
    }
    script.FailAt(12, c.how).Status(0x00).Message({0x00}).BusFree();
    DriverScenario s(ScriptedMachine({script}));
    std::vector<uint8_t> buffer = c.dataIn ? std::vector<uint8_t>(kBytes, 0xEE) : data;
    host::Request request;
    FillDirected(request,
                 c.dataIn ? std::vector<uint8_t>{0x12, 0, 0, 0, kBytes, 0}
                          : std::vector<uint8_t>{0x3B, 0x02, 0, 0, 0, 0, 0, 0, kBytes, 0},
                 buffer, c.dataIn ? SRB_FLAGS_DATA_IN : SRB_FLAGS_DATA_OUT);

    ASSERT_EQ(s.Run(request), host::RequestState::Completed);

    const auto& exchange = s.Machine().TargetAt(kScriptedId)->Exchanges().back();
    EXPECT_LE(request.srb.DataTransferLength, c.dataIn ? exchange.dataIn.size() : exchange.dataOut.size());
    EXPECT_EQ(request.srb.SrbStatus, c.srbStatus);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailsInsideAHandshake,
    testing::Values(
        FailCase{"InDropsEveryLine", true, sim::HandshakeFailure::DropAll, SRB_STATUS_UNEXPECTED_BUS_FREE},
        FailCase{"InChangesPhaseMidByte", true, sim::HandshakeFailure::ChangePhase,
                 SRB_STATUS_PHASE_SEQUENCE_FAILURE},
        FailCase{"InHangsHoldingBusy", true, sim::HandshakeFailure::DropReqHoldBsy,
                 SRB_STATUS_PHASE_SEQUENCE_FAILURE},
        FailCase{"OutDropsEveryLine", false, sim::HandshakeFailure::DropAll, SRB_STATUS_UNEXPECTED_BUS_FREE},
        FailCase{"OutChangesPhaseMidByte", false, sim::HandshakeFailure::ChangePhase,
                 SRB_STATUS_PHASE_SEQUENCE_FAILURE},
        FailCase{"OutHangsHoldingBusy", false, sim::HandshakeFailure::DropReqHoldBsy,
                 SRB_STATUS_PHASE_SEQUENCE_FAILURE}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- RST long enough for every target to see it ---------------------------------

// However fast the link writes, RST stays up for the reset hold time, in
// the probe and in HwResetBus; the machine's own check would fail the run.
// The slower the register access, the more of the hold the release write
// itself makes, so the fastest access is the one that shows a short stall.
class ResetHold : public testing::TestWithParam<uint32_t> {};

TEST_P(ResetHold, LastsAtLeast25MicrosecondsWhateverAnAccessCosts) {
    sim::MachineConfig config = ScriptedMachine({});
    config.ioCycleNs = GetParam();
    DriverScenario s(config);
    ASSERT_TRUE(s.Port().ResetBus(0));

    const auto& pulses = s.Machine().Checks().ResetPulses();
    ASSERT_EQ(pulses.size(), 2u) << "the probe's and HwResetBus's";
    for (uint64_t ns : pulses) EXPECT_GE(ns, 25'000u);
}

INSTANTIATE_TEST_SUITE_P(IoCycles, ResetHold, testing::Values(1u, 10u, 100u, 500u, 1000u),
                         [](const auto& info) { return std::to_string(info.param) + "ns"; });

}  // namespace
}  // namespace orvane::test
