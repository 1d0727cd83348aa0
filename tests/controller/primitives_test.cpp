// Controller primitives in register terms: the bus status mask, the bounded
// waits with their stalls, masking and log entries, the byte handshakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "controller/controller.h"
#include "controller/primitives.h"
#include "link/link.h"
#include "tests/support/fake_port_services.h"
#include "tests/support/scripted_controller.h"

namespace orvane::test {
namespace {

constexpr uint16_t kBase = 0x378;
constexpr uint16_t kStatus = kBase + LPT_STATUS;

class Primitives : public testing::Test {
protected:
    // The error log outlives a single test, so entries left by an earlier one would break the
    // checks that it is empty or holds exactly the expected entry.
    void SetUp() override {
        FakeErrorLog().clear();
        adapter_.LinkBase = kBase;
    }

    // The stalls made, as microseconds each, and whether interrupts were masked.
    std::vector<std::pair<uint32_t, bool>> Stalls() const {
        std::vector<std::pair<uint32_t, bool>> stalls;
        for (const auto& a : bus_.Only(Op::Stall)) stalls.emplace_back(a.value, a.masked);
        return stalls;
    }

    ScriptedController bus_{kBase};
    // Refers into bus_, and members are built in declaration order, so bus_ has to stay declared
    // above it.
    ScriptedController::Registers& regs_ = bus_.At(kBase);
    HW_DEVICE_EXTENSION adapter_{};
};

// LinkBase is moved off the fixture's 0x378, so the two accesses reach 0x3BC only if the
// primitives take the base from the adapter on each call.
TEST_F(Primitives, RegisterAccessGoesThroughTheLinkAtLinkBase) {
    ScriptedController other({0x3BC});
    adapter_.LinkBase = 0x3BC;
    other.At(0x3BC).Queue(REG_INPUT_DATA, {0x42});

    WriteControllerRegister(&adapter_, REG_TARGET_COMMAND, PHASE_STATUS);
    EXPECT_EQ(ReadControllerRegister(&adapter_, REG_INPUT_DATA), 0x42);

    EXPECT_EQ(other.RegisterLog(),
              (std::vector<RegisterAccess>{RegWrite(0x3BC, REG_TARGET_COMMAND, PHASE_STATUS),
                                           RegRead(0x3BC, REG_INPUT_DATA, 0x42)}));
    EXPECT_TRUE(other.EveryPortAccessMasked());
}

TEST_F(Primitives, ReadBusStatusKeepsBsyReqAndThePhaseLines) {
    // The mask is 0x7C: 0x83 is its exact complement and leaves nothing, while 0x66 loses only bit
    // 0x02 and gives 0x64.
    const std::pair<uint8_t, uint8_t> rows[] = {{0xFF, 0x7C}, {0x83, 0x00}, {0x66, 0x64}};
    for (const auto& [raw, status] : rows) {
        regs_.Queue(REG_BUS_STATUS, {raw});
        EXPECT_EQ(ReadBusStatus(&adapter_), status) << "raw 0x" << std::hex << int(raw);
    }
    EXPECT_EQ(bus_.ReadsOf(kBase, REG_BUS_STATUS), 3u);
}

// One wait: the values the register yields, the count passed in, and the outcome. A wait that runs
// out has polls equal to count + 1; one that matches stops at the matching read.
struct RegisterWaitCase {
    std::string name;
    uint8_t reg;
    uint8_t mask;
    uint8_t expected;
    std::vector<uint8_t> values;  // then the last one for ever
    ULONG count;
    bool result;
    size_t polls;
};

class WaitForRegisterTable : public Primitives,
                             public testing::WithParamInterface<RegisterWaitCase> {};

TEST_P(WaitForRegisterTable, PollsCountPlusOneTimesWithAFiveMicrosecondStallAfterEachMiss) {
    const auto& c = GetParam();
    for (uint8_t v : c.values) regs_.Queue(c.reg, {v});
    // The last value is queued and is also the default, so polls beyond the queue go on reading it
    // instead of the register's usual default.
    regs_.SetDefault(c.reg, c.values.back());

    EXPECT_EQ(WaitForRegister(&adapter_, c.reg, c.mask, c.expected, c.count), c.result);

    EXPECT_EQ(bus_.ReadsOf(kBase, c.reg), c.polls);
    EXPECT_EQ(bus_.RegisterLog().size(), c.polls);
    // The matching poll makes no stall, but a wait that runs out stalls after its last miss too.
    // Three polls ending in a match give 2 stalls; count 3 without a match gives 4 polls and 4
    // stalls.
    const size_t misses = c.result ? c.polls - 1 : c.polls;
    // Stalls are made with interrupts enabled.
    EXPECT_EQ(Stalls(), (std::vector<std::pair<uint32_t, bool>>(misses, {5, false})));
    EXPECT_TRUE(FakeErrorLog().empty());
}

// A poll matches when the value under the mask equals the expected bits exactly. With mask 0x24,
// 0x60 leaves 0x20 and misses, while 0xE7 leaves 0x24 and matches. BusFreeSeesSel needs both bits
// of 0x42 clear, so 0x40 and 0x02 each miss and 0x00 ends the wait at the third poll.
INSTANTIATE_TEST_SUITE_P(
    Table, WaitForRegisterTable,
    testing::Values(
        RegisterWaitCase{"CountZeroMisses", REG_BUS_STATUS, 0x24, 0x24, {0x20}, 0, false, 1},
        RegisterWaitCase{"CountZeroMatches", REG_BUS_STATUS, 0x24, 0x24, {0x64}, 0, true, 1},
        RegisterWaitCase{"OfferEndsAt0x64", REG_BUS_STATUS, 0x24, 0x24, {0x60, 0x20, 0x64}, 5,
                         true, 3},
        RegisterWaitCase{"OfferEndsAt0xE7", REG_BUS_STATUS, 0x24, 0x24, {0x60, 0xE7}, 5, true, 2},
        RegisterWaitCase{"RunsOutAfterCountPlusOne", REG_BUS_STATUS, 0x24, 0x24, {0x60}, 3, false,
                         4},
        RegisterWaitCase{"BusFreeSeesSel", REG_BUS_STATUS, 0x42, 0x00, {0x40, 0x02, 0x00}, 5, true,
                         3},
        RegisterWaitCase{"LostArbitrationBit", REG_INITIATOR_COMMAND, 0x20, 0x00, {0x60, 0x40}, 5,
                         true, 2}),
    [](const auto& info) { return info.param.name; });

// Only bit 0x20 counts here, whichever way the phase lines stand: 0xA0 is taken at once, and 0x00
// and 0x44 cost one stall each before 0x64 ends the wait.
TEST_F(Primitives, WaitForRequestStallsTenMicrosecondsAfterEachMiss) {
    const struct {
        std::vector<uint8_t> values;
        size_t stalls;
    } rows[] = {{{0x20}, 0}, {{0xA0}, 0}, {{0x00, 0x44, 0x64}, 2}};
    for (const auto& row : rows) {
        // A controller for each row starts with an empty log, so the stalls of one row are not
        // counted in the next.
        ScriptedController bus({kBase});
        for (uint8_t v : row.values) bus.At(kBase).Queue(REG_BUS_STATUS, {v});
        EXPECT_TRUE(WaitForRequest(&adapter_));
        std::vector<std::pair<uint32_t, bool>> stalls;
        for (const auto& a : bus.Only(Op::Stall)) stalls.emplace_back(a.value, a.masked);
        EXPECT_EQ(stalls, (std::vector<std::pair<uint32_t, bool>>(row.stalls, {10, false})));
    }
    EXPECT_TRUE(FakeErrorLog().empty());
}

TEST_F(Primitives, WaitForBlockReadyMasksEachPollWithItsStall) {
    bus_.Queue(kStatus, {0x00, 0xBF, 0x40});

    EXPECT_TRUE(WaitForBlockReady(&adapter_));

    // The mask is dropped and taken again between polls, so a long wait holds interrupts off for
    // one read and one stall at a time. The poll that succeeds unmasks without stalling.
    EXPECT_EQ(bus_.Log(), (std::vector<Access>{Mask(), In(kStatus, 0x00), Stall(5), Unmask(),
                                               Mask(), In(kStatus, 0xBF), Stall(5), Unmask(),
                                               Mask(), In(kStatus, 0x40), Unmask()}));
    EXPECT_EQ(Stalls(), (std::vector<std::pair<uint32_t, bool>>(2, {5, true})));
    EXPECT_EQ(bus_.totals().violations, 0u);
}

TEST_F(Primitives, WaitForBlockReadyTakesTheFirstStatusWithNAck) {
    // Bit 0x40 alone decides: 0x40 has nothing else set and 0x7F has the other low bits as well,
    // and both end the wait at the first read. The 0xBF of the test above is the reverse, every
    // bit but this one.
    for (uint8_t status : {0x40, 0x7F}) {
        ScriptedController bus({kBase});
        bus.Queue(kStatus, {status});
        EXPECT_TRUE(WaitForBlockReady(&adapter_));
        EXPECT_EQ(bus.ReadCount(kStatus), 1u);
    }
}

// A wait and the script that keeps it from succeeding. The stall length differs between the two
// waits, and active chooses whether the adapter has a request to log the timeout against.
struct TimeoutCase {
    std::string name;
    std::function<BOOLEAN(PHW_DEVICE_EXTENSION)> wait;
    std::function<void(ScriptedController&)> neverReady;
    uint32_t stallMicroseconds;
    bool active;
};

class WaitTimeout : public Primitives, public testing::WithParamInterface<TimeoutCase> {};

// Run at full count: 10,000,001 polls, then one log entry while a request is active.
TEST_P(WaitTimeout, RunsOutAfterTenMillionAndOnePollsAndLogsOnlyForAnActiveRequest) {
    const auto& c = GetParam();
    c.neverReady(bus_);
    // Ten million polls would each add entries to the log. The checks below need only the totals,
    // which are still counted with recording off.
    bus_.SetRecording(false);
    SCSI_REQUEST_BLOCK srb{};
    // Path, target and unit have different numbers, so a log entry with two of them swapped does
    // not compare equal.
    srb.PathId = 1;
    srb.TargetId = 3;
    srb.Lun = 2;
    SPECIFIC_LU_EXTENSION unit{};
    unit.Srb = &srb;
    adapter_.ActiveLu = c.active ? &unit : nullptr;

    EXPECT_FALSE(c.wait(&adapter_));

    // A count of 10,000,000 plus the first poll. As many stalls are expected, so the last miss
    // stalls as well: at 10 us each they add up to 100,000,010 us, at 5 us to 50,000,005 us.
    constexpr uint64_t kPolls = 10'000'001;
    EXPECT_EQ(bus_.totals().stalls, kPolls);
    EXPECT_EQ(bus_.totals().stallMicroseconds, kPolls * c.stallMicroseconds);
    EXPECT_EQ(bus_.totals().violations, 0u);
    std::vector<LoggedError> expected;
    if (c.active) {
        // The last field is the adapter's address cut to 32 bits, so on a 64-bit host only its low
        // half is compared.
        expected.push_back({&adapter_, &srb, 1, 3, 2, SP_REQUEST_TIMEOUT,
                            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&adapter_))});
    }
    EXPECT_EQ(FakeErrorLog(), expected);
}

const auto kNoRequest = [](ScriptedController& bus) {
    bus.At(kBase).SetDefault(REG_BUS_STATUS, 0xDF);  // every line but REQ
};
// 0xBF has bit 0x40 clear and all others set, so a wait that looked at another bit would end early
// and fail the test.
const auto kNeverReady = [](ScriptedController& bus) { bus.SetDefault(kStatus, {0xBF}); };

INSTANTIATE_TEST_SUITE_P(
    FullCount, WaitTimeout,
    testing::Values(TimeoutCase{"RequestActive", WaitForRequest, kNoRequest, 10, true},
                    TimeoutCase{"RequestIdle", WaitForRequest, kNoRequest, 10, false},
                    TimeoutCase{"BlockReadyActive", WaitForBlockReady, kNeverReady, 5, true},
                    TimeoutCase{"BlockReadyIdle", WaitForBlockReady, kNeverReady, 5, false}),
    [](const auto& info) { return info.param.name; });

// The bus status a target shows during one SendByte, and what the initiator command register is
// then given. In that register 0x11 raises ACK and 0x01 releases it; an empty list means that
// neither write is made.
struct SendCase {
    std::string name;
    std::vector<uint8_t> busStatus;  // then the last one for ever
    std::vector<uint8_t> initiatorCommand;
    size_t stalls;
};

class SendByteTable : public Primitives, public testing::WithParamInterface<SendCase> {};

// SendByte makes two bounded waits, and the second runs even if the first failed: REQ up with bit
// 0x04 clear, then REQ down. ACK is raised only if the first succeeds and released only if the
// second does.
TEST_P(SendByteTable, RaisesAckOnlyWhenAskedAndReleasesItOnlyWhenReqDrops) {
    const auto& c = GetParam();
    for (uint8_t v : c.busStatus) regs_.Queue(REG_BUS_STATUS, {v});
    regs_.SetDefault(REG_BUS_STATUS, c.busStatus.back());

    SendByte(&adapter_, 0xC3);

    EXPECT_EQ(bus_.WrittenTo(kBase, REG_DATA), std::vector<uint8_t>{0xC3});
    // The byte has to be in the data register before the first look at REQ, so that it is on the
    // lines by the time ACK tells the target to take it.
    EXPECT_EQ(bus_.RegisterLog().front(), RegWrite(kBase, REG_DATA, 0xC3));
    EXPECT_EQ(bus_.WrittenTo(kBase, REG_INITIATOR_COMMAND), c.initiatorCommand);
    EXPECT_EQ(bus_.totals().stalls, c.stalls);
    EXPECT_TRUE(FakeErrorLog().empty());
}

// TargetTakesItSlowly stalls once on 0x00, raises ACK at 0x60 and stalls twice more while REQ
// stays up, 3 in all. TargetNeverAsks fails the first wait, but REQ is already down for the
// second, so only the release is written. TargetOffersInstead fails both waits, 2 x 100,001
// stalls.
INSTANTIATE_TEST_SUITE_P(
    Table, SendByteTable,
    testing::Values(SendCase{"TargetTakesTheByte", {0x20, 0x00}, {0x11, 0x01}, 0},
                    SendCase{"TargetTakesItSlowly", {0x00, 0x60, 0x20, 0x20, 0x00}, {0x11, 0x01}, 3},
                    // ACK stays raised: 100,001 polls and 500.005 ms of stalls.
                    SendCase{"ReqNeverDrops", {0x20}, {0x11}, 100'001},
                    SendCase{"TargetNeverAsks", {0x00}, {0x01}, 100'001},
                    SendCase{"TargetOffersInstead", {0x24}, {}, 200'002}),
    [](const auto& info) { return info.param.name; });

// The table counts stalls but not their length. This pins it at 5 us: 100,001 x 5 = 500,005 us.
TEST_F(Primitives, SendByteTakesItsTimeWhenReqNeverDrops) {
    regs_.Queue(REG_BUS_STATUS, {0x20});
    regs_.SetDefault(REG_BUS_STATUS, 0x20);
    SendByte(&adapter_, 0x00);
    EXPECT_EQ(bus_.totals().stallMicroseconds, 500'005u);
}

// The bus status during one ReceiveByte, the answer, and the traces it leaves. A dataReads of 0
// means the data register was not touched, so the answer cannot be a stale byte.
struct ReceiveCase {
    std::string name;
    std::vector<uint8_t> busStatus;  // then the last one for ever
    uint8_t byte;
    std::vector<uint8_t> initiatorCommand;
    size_t dataReads;
};

class ReceiveByteTable : public Primitives, public testing::WithParamInterface<ReceiveCase> {};

// Unlike SendByte, ReceiveByte writes the releasing 0x00 on every path, even when REQ never drops
// or no byte was offered. ACK is raised only after an offer, REQ together with bit 0x04.
TEST_P(ReceiveByteTable, ReadsTheByteBeforeAckAndAlwaysReleasesAck) {
    const auto& c = GetParam();
    for (uint8_t v : c.busStatus) regs_.Queue(REG_BUS_STATUS, {v});
    regs_.SetDefault(REG_BUS_STATUS, c.busStatus.back());
    regs_.Queue(REG_DATA, {0x5C});

    EXPECT_EQ(ReceiveByte(&adapter_), c.byte);

    EXPECT_EQ(bus_.WrittenTo(kBase, REG_INITIATOR_COMMAND), c.initiatorCommand);
    EXPECT_EQ(bus_.ReadsOf(kBase, REG_DATA), c.dataReads);
    EXPECT_TRUE(FakeErrorLog().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReceiveByteTable,
    testing::Values(ReceiveCase{"TargetOffersTheByte", {0x24, 0x00}, 0x5C, {0x11, 0x00}, 1},
                    ReceiveCase{"ReqNeverDrops", {0x24}, 0x5C, {0x11, 0x00}, 1},
                    // No byte came: the answer is neither GOOD nor COMMAND COMPLETE.
                    ReceiveCase{"ReqNeverComes", {0x00}, RECEIVE_BYTE_NO_REQUEST, {0x00}, 0},
                    ReceiveCase{"TargetAsksInstead", {0x20, 0x00}, RECEIVE_BYTE_NO_REQUEST, {0x00},
                                0}),
    [](const auto& info) { return info.param.name; });

// The target may change the data lines once it sees ACK, so the read has to come before the write
// of 0x11. The byte is 0x00 on purpose: a zero that was really received is returned as data, not
// as the no-request answer.
TEST_F(Primitives, ReceiveByteReadsTheDataLinesWhileReqIsUp) {
    regs_.Queue(REG_BUS_STATUS, {0x64, 0x04});
    regs_.Queue(REG_DATA, {0x00});

    EXPECT_EQ(ReceiveByte(&adapter_), 0x00);

    EXPECT_EQ(bus_.RegisterLog(),
              (std::vector<RegisterAccess>{RegRead(kBase, REG_BUS_STATUS, 0x64),
                                           RegRead(kBase, REG_DATA, 0x00),
                                           RegWrite(kBase, REG_INITIATOR_COMMAND, 0x11),
                                           RegRead(kBase, REG_BUS_STATUS, 0x04),
                                           RegWrite(kBase, REG_INITIATOR_COMMAND, 0x00)}));
}

}  // namespace
}  // namespace orvane::test
