// Block transfers: each routine's access pattern, the ready waits and their
// bounds, priming, the odd byte, the paced read and the handshaked read.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "controller/controller.h"
#include "link/block_transfer.h"
#include "link/link.h"
#include "tests/support/scripted_controller.h"
#include "tests/support/scripted_port.h"

namespace orvane::test {
namespace {

// The other port numbers are derived from this one, so the scripts and the expected logs agree on
// each register.
constexpr uint16_t kBase = 0x378;
constexpr uint16_t kData = kBase + LPT_DATA;
constexpr uint16_t kStatus = kBase + LPT_STATUS;
constexpr uint16_t kControl = kBase + LPT_CONTROL;
constexpr uint16_t kEppAddress = kBase + LPT_EPP_ADDRESS;
constexpr uint16_t kEppData = kBase + LPT_EPP_DATA;
// Differs from each byte the sequence scripts deliver, so a location still holding it was not
// stored to.
constexpr uint8_t kUntouched = 0x5A;

// The address goes onto the data lines first, then bit 1 of the control port is pulsed (0x04,
// 0x06, 0x04) to latch it. A pulse before the data write would latch the previous value.
std::vector<Access> AddressPhase(uint8_t address) {
    return {Out(kData, address), Out(kControl, 0x04), Out(kControl, 0x06), Out(kControl, 0x04)};
}

std::vector<Access> Concat(std::initializer_list<std::vector<Access>> parts) {
    std::vector<Access> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The address byte latched at each nAutoFd pulse, in order.
std::vector<uint8_t> LatchedAddresses(const std::vector<Access>& log) {
    std::vector<uint8_t> latched;
    uint8_t lines = 0;
    for (const auto& a : log) {
        // Remembers what the data lines hold, since the pulse itself carries no address. Data
        // bytes written without a pulse are overwritten here and never reported.
        if (a.op == Op::Out && a.port == kData) lines = static_cast<uint8_t>(a.value);
        if (a.op == Op::Out && a.port == kControl && a.value == 0x06) latched.push_back(lines);
    }
    return latched;
}

// With the control port reading 0xE4, clearing bit 5 writes 0xC4 and setting it 0xE4.
std::vector<Access> DriveDataLines() { return {In(kControl, 0xE4), Out(kControl, 0xC4)}; }
// The scripted control port reads 0xE4 whatever was written before, so setting bit 5 writes back
// the same value. The write is still expected in the log.
std::vector<Access> ReleaseDataLines() { return {In(kControl, 0xE4), Out(kControl, 0xE4)}; }
// Drops bit 2 for one write, 0xE4 to 0xE0, and raises it again.
std::vector<Access> EppEnd() {
    return {Out(kControl, 0xE4), Out(kControl, 0xE0), Out(kControl, 0xE4)};
}

// One routine with its whole conversation. The script loads the port before run is called,
// expected is the complete log, and stored is the start of the buffer afterwards.
struct SequenceCase {
    std::string name;
    std::function<void(ScriptedPort&)> script;
    std::function<void(uint8_t* buffer)> run;
    std::vector<Access> expected;
    std::vector<uint8_t> stored;
};

class BlockRoutineSequence : public testing::TestWithParam<SequenceCase> {};

TEST_P(BlockRoutineSequence, RunsItsExactAccessSequence) {
    ScriptedPort port;
    GetParam().script(port);
    // The first two bytes are the data for the write routines and are overwritten by the reads.
    // The others are guards against storing too much.
    std::array<uint8_t, 4> buffer{0x9C, 0x3E, kUntouched, kUntouched};
    GetParam().run(buffer.data());
    EXPECT_EQ(port.Log(), GetParam().expected);
    // Compares only as many bytes as stored lists. The read cases list a third, kUntouched, to
    // show that storing stopped after two bytes.
    EXPECT_TRUE(std::equal(GetParam().stored.begin(), GetParam().stored.end(), buffer.begin()));
}

// Element 0 is the status byte that carries the low half, element 1 the one that carries the high
// half.
const std::vector<uint8_t> kFirst = NibbleStatus(0x12);
const std::vector<uint8_t> kSecond = NibbleStatus(0x34);

// The count means different things: the read routines take byte pairs, so 1 fills two bytes, while
// the write routines take bytes, so 2 sends two. Apart from the prime, the status-port cases begin
// with a 0x40 status that satisfies the ready wait at its first poll.
INSTANTIATE_TEST_SUITE_P(
    Table, BlockRoutineSequence,
    testing::Values(
        // The first byte of a pair takes its low half first, the second its
        // high half first: the data lines alternate 0x08, 0x48.
        SequenceCase{"Nibble",
                     [](ScriptedPort& p) {
                         // The halves of the second byte are queued high before low, because the
                         // select line is left where the first byte ended. Queuing them low first
                         // would swap the halves and store 0x43.
                         p.Queue(kStatus, {0x40, kFirst[0], kFirst[1], kSecond[1], kSecond[0]});
                     },
                     [](uint8_t* b) { BlockReadNibble(kBase, b, 1); },
                     Concat({AddressPhase(0x08),
                             {In(kStatus, 0x40), Out(kControl, 0x05), Pause(),
                              In(kStatus, kFirst[0]), Out(kData, 0x48), In(kStatus, kFirst[1]),
                              Out(kControl, 0x04), Out(kControl, 0x05), In(kStatus, kSecond[1]),
                              Out(kData, 0x08), Pause(), In(kStatus, kSecond[0]),
                              Out(kControl, 0x04)}}),
                     {0x12, 0x34, kUntouched}},
        SequenceCase{"Split",
                     [](ScriptedPort& p) {
                         // The word read takes status as its low byte and control as its high
                         // byte. Status 0x78 >> 3 is 0x0F and control 0x04 << 4 is 0x40, together
                         // the stored 0x4F. The second pair, 0xF8 and 0x0E, gives 0x1F and 0xE0,
                         // together 0xFF.
                         p.Queue(kStatus, {0x40, 0x78, 0xF8});
                         p.Queue(kControl, {0x04, 0x0E});
                     },
                     [](uint8_t* b) { BlockReadSplit(kBase, b, 1); },
                     Concat({AddressPhase(0x48),
                             {In(kStatus, 0x40), Out(kControl, 0x05), Pause(), Pause(), Pause(),
                              Pause(), Pause(), InWord(kStatus, 0x0478), Out(kControl, 0x04),
                              Pause(), Out(kControl, 0x05), InWord(kStatus, 0x0EF8),
                              Out(kControl, 0x04), Pause()}}),
                     {0x4F, 0xFF, kUntouched}},
        SequenceCase{"Byte",
                     [](ScriptedPort& p) {
                         // Ready status and data come from different ports here, so each has its
                         // own queue. Each data byte is read while control bit 0 is set (0xA5) and
                         // before it is cleared again (0xA4).
                         p.Queue(kStatus, {0x40});
                         p.Queue(kData, {0xA1, 0xB2});
                     },
                     [](uint8_t* b) { BlockReadByte(kBase, b, 1); },
                     Concat({AddressPhase(0x88),
                             {Out(kControl, 0xA4), In(kStatus, 0x40), Out(kControl, 0xA5), Pause(),
                              In(kData, 0xA1), Out(kControl, 0xA4), Out(kControl, 0xA5), Pause(),
                              In(kData, 0xB2), Out(kControl, 0xA4)}}),
                     {0xA1, 0xB2, kUntouched}},
        SequenceCase{"Epp",
                     [](ScriptedPort& p) {
                         // Control needs a default, not a queue, because it is read again before
                         // each change of direction. The first EPP data byte answers the ready
                         // poll at address 7; the other two are what the string read at address 6
                         // takes.
                         p.SetDefault(kControl, {0xE4});
                         p.Queue(kEppData, {0x01, 0xC1, 0xD2});
                     },
                     [](uint8_t* b) { BlockReadEpp(kBase, b, 1); },
                     Concat({DriveDataLines(), AddressPhase(0x20), DriveDataLines(),
                             {Out(kEppAddress, 7)}, ReleaseDataLines(), {In(kEppData, 0x01)},
                             DriveDataLines(), DriveDataLines(), {Out(kEppAddress, 6)},
                             ReleaseDataLines(), {{Op::InString, kEppData, 2}}, DriveDataLines(),
                             EppEnd()}),
                     {0xC1, 0xD2, kUntouched}},
        SequenceCase{"WriteStrobed",
                     [](ScriptedPort& p) { p.Queue(kStatus, {0x40}); },
                     [](uint8_t* b) { BlockWriteStrobed(kBase, b, 2); },
                     Concat({AddressPhase(0x00),
                             {In(kStatus, 0x40), Out(kData, 0x9C), Out(kControl, 0x05),
                              Out(kControl, 0x04), Out(kData, 0x3E), Out(kControl, 0x05),
                              Out(kControl, 0x04)}}),
                     {0x9C, 0x3E}},
        // The data lines stay driven through the EPP string write.
        SequenceCase{"WriteEpp",
                     [](ScriptedPort& p) {
                         // Only the ready poll reads EPP data here. The lines are released for
                         // that one read, then driven again before address 6 is selected.
                         p.SetDefault(kControl, {0xE4});
                         p.Queue(kEppData, {0x01});
                     },
                     [](uint8_t* b) { BlockWriteEpp(kBase, b, 2); },
                     Concat({DriveDataLines(), AddressPhase(0x20), DriveDataLines(),
                             {Out(kEppAddress, 7)}, ReleaseDataLines(), {In(kEppData, 0x01)},
                             DriveDataLines(), DriveDataLines(), {Out(kEppAddress, 6)},
                             {{Op::OutString, kEppData, 2}}, DriveDataLines(), EppEnd()}),
                     {0x9C, 0x3E}},
        SequenceCase{"Prime",
                     [](ScriptedPort& p) { p.Queue(kStatus, {0x11, 0x22}); },
                     [](uint8_t*) { BlockReadPrime(kBase); },
                     Concat({AddressPhase(0x08),
                             {In(kStatus, 0x11), Out(kControl, 0x05), Pause(), In(kStatus, 0x22),
                              Out(kControl, 0x04)}}),
                     {0x9C, 0x3E, kUntouched}}),
    [](const auto& info) { return info.param.name; });

// The access log records a string write by port and length only, so the bytes themselves are
// checked here. The odd count of 3 shows that a write drops no last byte, unlike the reads.
TEST(BlockTransfer, EppWriteSendsTheBufferBytes) {
    ScriptedPort port;
    port.Queue(kEppData, {0x01});
    const std::array<uint8_t, 3> bytes{0x01, 0xFE, 0x80};
    BlockWriteEpp(kBase, bytes.data(), 3);
    EXPECT_EQ(port.StringBytesWritten(), std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

TEST(BlockTransfer, NibbleReadAlternatesTheHalfSelectPerPair) {
    ScriptedPort port;
    port.SetDefault(kStatus, {0x40});
    std::array<uint8_t, 6> buffer{};
    BlockReadNibble(kBase, buffer.data(), 3);
    // The first 0x08 is the address phase. Each pair then adds 0x48 and 0x08, so three pairs make
    // 1 + 3 * 2 = 7 writes, and the line is back at 0x08 before the next pair.
    EXPECT_EQ(port.Written(kData), (std::vector<uint8_t>{0x08, 0x48, 0x08, 0x48, 0x08, 0x48, 0x08}));
}

// The routines share one signature, which is what lets LinkBlockRead take any of them as an
// argument.
struct TableRoutineCase {
    std::string name;
    BLOCK_READ_ROUTINE routine;
};

class TableRead : public testing::TestWithParam<TableRoutineCase> {};

// An odd count leaves the last byte unread; the wrapper still reports nothing missing.
TEST_P(TableRead, SevenBytesReadsSixAndReturnsZero) {
    ScriptedPort port;
    // The 0x40 status satisfies the wait of the status-port routines and the 0x01 below that of
    // the EPP routine, so one setup serves each row.
    port.SetDefault(kStatus, {0x40});
    port.Queue(kEppData, {0x01});
    std::array<uint8_t, 8> buffer;
    buffer.fill(kUntouched);

    EXPECT_EQ(LinkBlockRead(kBase, buffer.data(), 7, 0, GetParam().routine, 0), 0u);

    // Asks only that something was stored; the exact values are the business of the sequence table
    // above.
    for (int i = 0; i < 6; ++i) EXPECT_NE(buffer[i], kUntouched) << "byte " << i;
    EXPECT_EQ(buffer[6], kUntouched);
    EXPECT_TRUE(port.EveryPortAccessMasked());
    // A single mask spans the whole transfer, rather than one for each byte or pair.
    EXPECT_EQ(port.Only(Op::Mask).size(), 1u);
    EXPECT_EQ(port.totals().violations, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, TableRead,
                         testing::Values(TableRoutineCase{"Nibble", BlockReadNibble},
                                         TableRoutineCase{"Split", BlockReadSplit},
                                         TableRoutineCase{"Byte", BlockReadByte},
                                         TableRoutineCase{"Epp", BlockReadEpp}),
                         [](const auto& info) { return info.param.name; });

// Address 0x08 marks the prime and also a paced byte, and 0x88 marks BlockReadByte, so the latched
// addresses show which steps ran and in what order.
struct PrimeCase {
    uint8_t firstBlock;
    uint8_t paced;
    std::vector<uint8_t> latched;
};

class BlockReadPriming : public testing::TestWithParam<PrimeCase> {};

TEST_P(BlockReadPriming, PrimesOnlyTheFirstBlockBeforeEitherRead) {
    ScriptedPort port;
    port.SetDefault(kStatus, {0x40});
    std::array<uint8_t, 2> buffer{};

    // With paced set, the routine passed in is not used: the paced rows expect no 0x88.
    LinkBlockRead(kBase, buffer.data(), 1, GetParam().firstBlock, BlockReadByte, GetParam().paced);

    EXPECT_EQ(LatchedAddresses(port.Log()), GetParam().latched);
}

// The row {1, 1} latches 0x08 twice, once for the prime and once for its single paced byte. The
// rows with firstBlock 0 show that later blocks skip the prime.
INSTANTIATE_TEST_SUITE_P(Table, BlockReadPriming,
                         testing::Values(PrimeCase{0, 0, {0x88}}, PrimeCase{1, 0, {0x08, 0x88}},
                                         PrimeCase{0, 1, {0x08}}, PrimeCase{1, 1, {0x08, 0x08}}));

// EPP readiness is (adapter status AND 3) = 1, read over EPP cycles.
TEST(BlockTransfer, EppReadyWaitTakesOnlyStatusWithLowBitsOne) {
    struct Row {
        uint8_t status;
        bool ready;
    };
    // Higher bits are ignored: 0xFD AND 3 is 1, so it is ready. 0x03 has bit 0 set and is still
    // refused, which tells the comparison with 1 from a plain test of that bit.
    const Row rows[] = {{0x01, true},  {0x05, true},  {0xFD, true},
                        {0x00, false}, {0x02, false}, {0x03, false}};
    for (const Row& row : rows) {
        for (bool write : {false, true}) {
            SCOPED_TRACE(testing::Message() << "status 0x" << std::hex << int(row.status)
                                            << (write ? " write" : " read"));
            ScriptedPort port;
            // The second status is ready, so a row whose first status is refused ends its wait at
            // the second poll.
            port.Queue(kEppData, {row.status, 0x01});
            std::array<uint8_t, 2> buffer{};
            // Two bytes move either way: the write counts bytes and the read counts pairs.
            if (write) {
                BlockWriteEpp(kBase, buffer.data(), 2);
            } else {
                BlockReadEpp(kBase, buffer.data(), 1);
            }
            const auto addresses = port.Written(kEppAddress);
            // Each poll selects address 7 again, so counting its writes counts the polls. Address
            // 6, selected for the data, is left out.
            const auto polls = std::count(addresses.begin(), addresses.end(), 7);
            EXPECT_EQ(polls, row.ready ? 1 : 2);
            EXPECT_EQ(port.Only(Op::Countdown),
                      row.ready ? std::vector<Access>{} : std::vector<Access>{Countdown(128)});
        }
    }
}

// A routine whose ready status never comes. The setup must make the port answer "not ready" by
// default, because a queue could run dry before the bound is reached.
struct WaitCase {
    std::string name;
    std::function<void(ScriptedPort&)> neverReady;
    std::function<void()> run;
    uint32_t turns;
    bool pauseAfterLastPoll;
    Access moves;  // the data still moves after the wait ran out
};

class ReadyWaitRunsOut : public testing::TestWithParam<WaitCase> {};

TEST_P(ReadyWaitRunsOut, PollsToItsBoundThenMovesTheDataAnyway) {
    ScriptedPort port;
    GetParam().neverReady(port);
    GetParam().run();

    const auto pauses = port.Only(Op::Countdown);
    // The status-port waits pause between polls, so N polls make N - 1 pauses. The EPP waits also
    // pause after the last poll, which makes N.
    const size_t expectedPauses = LINK_READY_POLLS - (GetParam().pauseAfterLastPoll ? 0 : 1);
    ASSERT_EQ(pauses.size(), expectedPauses);
    EXPECT_TRUE(std::all_of(pauses.begin(), pauses.end(),
                            [&](const Access& a) { return a.value == GetParam().turns; }));

    const auto& log = port.Log();
    // Searching from the back, the range before this position holds just what happened after the
    // final pause.
    const auto lastPause = std::find_if(log.rbegin(), log.rend(),
                                        [](const Access& a) { return a.op == Op::Countdown; });
    // find returns the end of its range when nothing matches, so inequality means that the data
    // access came after the wait ran out. The same access earlier in the log would not count.
    EXPECT_NE(std::find(log.rbegin(), lastPause, GetParam().moves), lastPause);
}

// At namespace scope so that the lambdas in the table can use them without a capture. Two bytes
// hold the one pair that the reads ask for.
uint8_t readBuffer[2];
const uint8_t writeBuffer[2] = {0x9C, 0x3E};

// The access in each row is the first sign of data moving: the strobe for the status-port reads,
// the first data byte for the strobed write and the string operation for EPP. The EPP write moves
// a string of 1, the read a string of 2, though both are given a count of 1.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadyWaitRunsOut,
    testing::Values(
        WaitCase{"Nibble", [](ScriptedPort& p) { p.SetDefault(kStatus, {0x00}); },
                 [] { BlockReadNibble(kBase, readBuffer, 1); }, LINK_READ_WAIT_TURNS, false,
                 Out(kControl, 0x05)},
        WaitCase{"Split", [](ScriptedPort& p) { p.SetDefault(kStatus, {0x00}); },
                 [] { BlockReadSplit(kBase, readBuffer, 1); }, LINK_READ_WAIT_TURNS, false,
                 Out(kControl, 0x05)},
        WaitCase{"Byte", [](ScriptedPort& p) { p.SetDefault(kStatus, {0x00}); },
                 [] { BlockReadByte(kBase, readBuffer, 1); }, LINK_READ_WAIT_TURNS, false,
                 Out(kControl, 0xA5)},
        WaitCase{"WriteStrobed", [](ScriptedPort& p) { p.SetDefault(kStatus, {0x00}); },
                 [] { BlockWriteStrobed(kBase, writeBuffer, 1); }, LINK_WRITE_WAIT_TURNS, false,
                 Out(kData, 0x9C)},
        WaitCase{"Epp", [](ScriptedPort& p) { p.SetDefault(kEppData, {0x00}); },
                 [] { BlockReadEpp(kBase, readBuffer, 1); }, LINK_EPP_WAIT_TURNS, true,
                 {Op::InString, kEppData, 2}},
        WaitCase{"WriteEpp", [](ScriptedPort& p) { p.SetDefault(kEppData, {0x00}); },
                 [] { BlockWriteEpp(kBase, writeBuffer, 1); }, LINK_EPP_WAIT_TURNS, true,
                 {Op::OutString, kEppData, 1}}),
    [](const auto& info) { return info.param.name; });

// In each row notRead is count minus available, so the return value tells the caller how much of
// the request is still missing.
struct PacedCase {
    uint32_t count;
    uint32_t available;  // bytes the adapter gets ready before it stops
    uint32_t notRead;
};

class PacedRead : public testing::TestWithParam<PacedCase> {};

TEST_P(PacedRead, StopsAtTheFirstByteThatNeverGetsReady) {
    const PacedCase& c = GetParam();
    ScriptedPort port;
    std::vector<uint8_t> image;
    for (uint32_t i = 0; i < c.available; ++i) {
        image.push_back(static_cast<uint8_t>(0xA0 + i));
        const auto halves = NibbleStatus(image.back());
        // Each byte costs three status reads: one ready poll that succeeds at once, then the low
        // and the high half.
        port.Queue(kStatus, {0x40, halves[0], halves[1]});
    }
    // Takes over when the queue is empty, so the byte after the last available one is never ready.
    port.SetDefault(kStatus, {0x00});
    // One byte longer than asked, to catch a store past the count and to leave something to check
    // when the count is 0.
    std::vector<uint8_t> buffer(c.count + 1, kUntouched);

    EXPECT_EQ(LinkBlockRead(kBase, buffer.data(), c.count, 0, BlockReadNibble, 1), c.notRead);

    // For count 10 with 4 available, 6 are not read and 4 are stored; the rest of the buffer must
    // be untouched, including the byte whose wait ran out.
    const uint32_t stored = c.count - c.notRead;
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + stored, buffer.begin()));
    EXPECT_TRUE(std::all_of(buffer.begin() + stored, buffer.end(),
                            [](uint8_t b) { return b == kUntouched; }));
    // A wait that runs out makes its full count of status reads.
    const size_t waitReads = c.notRead ? LINK_PACED_READY_POLLS : 0;
    // Four stored bytes make 12 reads, to which the failed wait adds its full number of polls. No
    // half is read for the byte that failed.
    EXPECT_EQ(port.ReadCount(kStatus), stored * 3 + waitReads);
    // Pauses stand between two reads only, never after the last one.
    const size_t pauses = c.notRead ? LINK_PACED_READY_POLLS - 1 : 0;
    EXPECT_EQ(port.Only(Op::Countdown), std::vector<Access>(pauses, Countdown(LINK_PACED_WAIT_TURNS)));
    // One address phase per byte tried; none at all for a count of 0.
    EXPECT_EQ(LatchedAddresses(port.Log()).size(), stored + (c.notRead ? 1 : 0));
}

// The rows stop in the middle, read everything, fail at the first byte and ask for nothing.
INSTANTIATE_TEST_SUITE_P(Table, PacedRead,
                         testing::Values(PacedCase{10, 4, 6}, PacedCase{10, 10, 0},
                                         PacedCase{3, 0, 3}, PacedCase{0, 0, 0}));

// ---- the handshaked read of a remainder, in controller registers ----

constexpr LINK_REGISTER_SETTING kAckAssert{REG_INITIATOR_COMMAND, ICR_ACK_DATA_BUS};
constexpr LINK_REGISTER_SETTING kAckRelease{REG_INITIATOR_COMMAND, ICR_NONE};
constexpr LINK_HANDSHAKE_LINES kDataInLines{BUS_REQ, BUS_BSY | BUS_CD | BUS_IO, BUS_BSY | BUS_IO, BUS_BSY};

uint32_t RunHandshakeRead(uint32_t count, uint8_t* buffer, ULONG* completed = nullptr) {
    // Starts at a value no row expects, so a call that never writes its completed count is
    // noticed.
    ULONG done = 0xFFFF;
    const uint32_t taken = LinkHandshakeReadBytes(kBase, REG_DATA, kAckAssert, kAckRelease,
                                                  REG_BUS_STATUS, kDataInLines, count, buffer, &done);
    if (completed != nullptr) *completed = done;
    return taken;
}

struct HandshakeCase {
    uint8_t busStatus;
    bool stores;
};

class HandshakeRead : public testing::TestWithParam<HandshakeCase> {};

TEST_P(HandshakeRead, TakesTheByteOnlyInTheDataInPhaseWithReq) {
    ScriptedController adapter({kBase});
    if (GetParam().stores) {
        // REQ dropped, the target still connected (BSY, I/O).
        adapter.At(kBase).Queue(REG_BUS_STATUS, {GetParam().busStatus, 0x44});
    } else {
        adapter.At(kBase).SetDefault(REG_BUS_STATUS, GetParam().busStatus);
    }
    adapter.At(kBase).Queue(REG_DATA, {0xA7});
    uint8_t buffer[2] = {kUntouched, kUntouched};

    ULONG completed = 0xFFFF;
    const uint32_t taken = RunHandshakeRead(1, buffer, &completed);

    EXPECT_EQ(taken, GetParam().stores ? 1u : 0u) << "the count is what the buffer got";
    EXPECT_EQ(completed, taken) << "no byte hung";
    const uint8_t status = GetParam().busStatus;
    if (GetParam().stores) {
        EXPECT_EQ(adapter.RegisterLog(),
                  (std::vector<RegisterAccess>{RegRead(kBase, REG_BUS_STATUS, status),
                                               RegRead(kBase, REG_DATA, 0xA7),
                                               RegWrite(kBase, REG_INITIATOR_COMMAND, 0x11),
                                               RegRead(kBase, REG_BUS_STATUS, 0x44),
                                               RegWrite(kBase, REG_INITIATOR_COMMAND, 0x00)}));
        EXPECT_EQ(buffer[0], 0xA7);
    } else {
        EXPECT_EQ(adapter.RegisterLog(),
                  std::vector<RegisterAccess>(LINK_HANDSHAKE_POLLS,
                                              RegRead(kBase, REG_BUS_STATUS, status)));
        EXPECT_EQ(buffer[0], kUntouched);
    }
    EXPECT_EQ(buffer[1], kUntouched);
    EXPECT_TRUE(adapter.EveryPortAccessMasked());
    EXPECT_EQ(adapter.Only(Op::Mask).size(), 1u);
}

// Each row differs from 0x64 in a telling way. 0x74 adds only 0x10, which is not among the
// compared lines, so it is accepted. 0x6C adds 0x08 and 0x44 lacks 0x20, and either is enough for
// a refusal.
INSTANTIATE_TEST_SUITE_P(Table, HandshakeRead,
                         testing::Values(HandshakeCase{0x64, true}, HandshakeCase{0x74, true},
                                         HandshakeCase{0x6C, false}, HandshakeCase{0x44, false},
                                         HandshakeCase{0x00, false}));

// A REQ that never drops leaves ACK asserted; the next byte is still read.
TEST(HandshakeReadReqStuck, MovesOnToTheNextByteWithoutReleasingAck) {
    ScriptedController adapter({kBase});
    auto& regs = adapter.At(kBase);
    regs.Queue(REG_BUS_STATUS, {0x64});
    regs.QueueRepeated(REG_BUS_STATUS, 0x64, LINK_HANDSHAKE_POLLS);
    regs.Queue(REG_BUS_STATUS, {0x64, 0x44});
    regs.Queue(REG_DATA, {0x11, 0x22});
    uint8_t buffer[2] = {};

    ULONG completed = 0xFFFF;
    EXPECT_EQ(RunHandshakeRead(2, buffer, &completed), 2u);

    EXPECT_EQ(completed, 0u) << "the first byte is the one the target hung on";
    EXPECT_EQ(buffer[0], 0x11);
    EXPECT_EQ(buffer[1], 0x22);
    EXPECT_EQ(adapter.WrittenTo(kBase, REG_INITIATOR_COMMAND),
              (std::vector<uint8_t>{0x11, 0x11, 0x00}));
}

// REQ gone and BSY with it while the byte was acknowledged: a reset or a
// drop-off cut the handshake short, and whether the target saw the ACK is
// more than the bus can tell. The byte is not counted and the read ends;
// ACK is let go all the same.
TEST(HandshakeReadCutShort, ByteNotCountedAndTheReadEnds) {
    ScriptedController adapter({kBase});
    auto& regs = adapter.At(kBase);
    regs.Queue(REG_BUS_STATUS, {0x64, 0x44, 0x64, 0x00});
    regs.Queue(REG_DATA, {0x11, 0x22});
    uint8_t buffer[3] = {kUntouched, kUntouched, kUntouched};

    ULONG completed = 0xFFFF;
    EXPECT_EQ(RunHandshakeRead(3, buffer, &completed), 1u) << "the first byte only";
    EXPECT_EQ(completed, 1u);
    EXPECT_EQ(adapter.WrittenTo(kBase, REG_INITIATOR_COMMAND),
              (std::vector<uint8_t>{0x11, 0x00, 0x11, 0x00}));
    EXPECT_EQ(adapter.ReadsOf(kBase, REG_BUS_STATUS), 4u) << "nothing asked of the bus after the cut";
}

}  // namespace
}  // namespace orvane::test
