// The phase routines at the register level, against the scripted controller:
// the exact register writes, reads and stalls each one makes, where the
// order and the values are what the bus needs (the arbitration pause before
// polling, selection's hold and release, one target command per byte, block
// mode set up only on the exact phase and torn down whole), and the REQ
// waits inside each phase at full count.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "controller/controller.h"
#include "controller/primitives.h"
#include "engine/data_phase.h"
#include "engine/phase_engine.h"
#include "engine/phases.h"
#include "engine/request_states.h"
#include "link/block_transfer.h"
#include "link/link.h"
#include "tests/support/fake_port_services.h"
#include "tests/support/scripted_controller.h"

// The engine hands a finished request back through the port driver; these
// tests run without the stand-in port driver and only count the calls.
namespace {
int gNotifications = 0;
}  // namespace

extern "C" VOID ORVANE_CDECL ScsiPortNotification(SCSI_NOTIFICATION_TYPE, PVOID, ...) {
    ++gNotifications;
}

namespace orvane::test {
namespace {

constexpr uint16_t kBase = 0x378;
constexpr uint16_t kStatusPort = kBase + LPT_STATUS;
constexpr uint8_t kTarget = 2;

using Steps = std::vector<ControllerStep>;

// What a bounded register wait makes for these answers: a read each, and a
// stall after each read that misses.
void AppendPolls(Steps& steps, uint8_t reg, const std::vector<uint8_t>& answers,
                 const std::function<bool(uint8_t)>& matches) {
    for (uint8_t v : answers) {
        steps.push_back(RegR(reg, v));
        if (!matches(v)) steps.push_back(StallUs(REGISTER_WAIT_STALL_US));
    }
}

class BusSequences : public testing::Test {
protected:
    void SetUp() override {
        FakeErrorLog().clear();
        gNotifications = 0;
        adapter_.LinkBase = kBase;
        adapter_.InitiatorId = 7;
        adapter_.BlockSize = 512;
        adapter_.LinkMode = LINK_NIBBLE;
        adapter_.BlockReadRoutine[LINK_NIBBLE] = BlockReadNibble;
        adapter_.BlockWriteRoutine[0] = BlockWriteStrobed;
        adapter_.ActiveLu = &unit_;
        unit_.Srb = &srb_;
        unit_.RequestState = REQ_STATE_PHASE;
        srb_.TargetId = kTarget;
        srb_.SrbStatus = SRB_STATUS_PENDING;
        // The ready line is up whenever the link polls it.
        bus_.SetDefault(kStatusPort, {0x7F});
    }

    const Steps& Sequence() const { return bus_.Sequence(); }

    ScriptedController bus_{kBase};
    ScriptedController::Registers& regs_ = bus_.At(kBase);
    HW_DEVICE_EXTENSION adapter_{};
    SPECIFIC_LU_EXTENSION unit_{};
    SCSI_REQUEST_BLOCK srb_{};
};

// ---- Arbitration ----------------------------------------------------------------------

struct ArbitrationCase {
    std::string name;
    uint8_t initiatorId;
    std::vector<uint8_t> initiatorCommand;  // the lost-arbitration polls, in turn
    uint8_t dataLines;                      // read once the bit has cleared
    bool won;
};

class Arbitration : public BusSequences, public testing::WithParamInterface<ArbitrationCase> {};

TEST_P(Arbitration, PausesBeforePollingComparesNumericallyAndCleansUpALoss) {
    const auto& c = GetParam();
    adapter_.InitiatorId = c.initiatorId;
    for (uint8_t v : c.initiatorCommand) regs_.Queue(REG_INITIATOR_COMMAND, {v});
    regs_.Queue(REG_DATA, {c.dataLines});
    const uint8_t own = static_cast<uint8_t>(1u << c.initiatorId);

    ArbitrationPhase(&adapter_);

    // The controller arbitrates by itself; the driver gives it the
    // arbitration delay before it looks, and again before the data lines.
    Steps expected = {RegW(REG_TARGET_COMMAND, PHASE_DATA_OUT), RegW(REG_DATA, own),
                      RegW(REG_MODE, MODE_ARBITRATION), StallUs(5)};
    AppendPolls(expected, REG_INITIATOR_COMMAND, c.initiatorCommand,
                [](uint8_t v) { return !(v & ICR_LOST_ARBITRATION); });
    expected.push_back(StallUs(5));
    expected.push_back(RegR(REG_DATA, c.dataLines));
    if (!c.won) {
        expected.push_back(RegW(REG_MODE, MODE_NONE));
        expected.push_back(RegW(REG_INITIATOR_COMMAND, ICR_NONE));
    }
    EXPECT_EQ(Sequence(), expected);
    EXPECT_EQ(srb_.SrbStatus, c.won ? SRB_STATUS_PENDING : SRB_STATUS_SELECTION_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Arbitration,
    testing::Values(ArbitrationCase{"Id7Alone", 7, {0x40}, 0x80, true},
                    ArbitrationCase{"Id7AgainstLower", 7, {0x40}, 0x81, true},
                    ArbitrationCase{"Id7OwnBitMissing", 7, {0x40}, 0x40, false},
                    // A number, not a bit test: a higher id on the bus passes as well.
                    ArbitrationCase{"Id6AgainstHigher", 6, {0x40}, 0xC0, true},
                    ArbitrationCase{"Id6HigherAlone", 6, {0x40}, 0x80, true},
                    ArbitrationCase{"Id6OnlyLower", 6, {0x40}, 0x3F, false},
                    ArbitrationCase{"LostBitClearsOnTheThirdPoll", 7, {0x60, 0x60, 0x40}, 0x80,
                                    true}),
    [](const auto& info) { return info.param.name; });

// Lost arbitration that never clears: 20,001 polls, then mode and initiator
// command both cleared, and the request marked as a selection time-out.
TEST_F(BusSequences, ArbitrationLostForGoodClearsModeAndInitiatorCommand) {
    regs_.SetDefault(REG_INITIATOR_COMMAND, 0x60);

    ArbitrationPhase(&adapter_);

    EXPECT_EQ(bus_.ReadsOf(kBase, REG_INITIATOR_COMMAND), REGISTER_WAIT_BUS_COUNT + 1u);
    EXPECT_EQ(bus_.ReadsOf(kBase, REG_DATA), 0u) << "the data lines are not looked at";
    const Steps& steps = Sequence();
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(Steps(steps.end() - 3, steps.end()),
              (Steps{StallUs(5), RegW(REG_MODE, MODE_NONE), RegW(REG_INITIATOR_COMMAND, ICR_NONE)}));
    EXPECT_EQ(srb_.SrbStatus, SRB_STATUS_SELECTION_TIMEOUT);
}

// ---- Selection ------------------------------------------------------------------------

Steps WonArbitration() {
    return {RegW(REG_TARGET_COMMAND, PHASE_DATA_OUT), RegW(REG_DATA, 0x80),
            RegW(REG_MODE, MODE_ARBITRATION), StallUs(5), RegR(REG_INITIATOR_COMMAND, 0x40),
            StallUs(5), RegR(REG_DATA, 0x80)};
}

TEST_F(BusSequences, SelectionClearsSelectEnableHoldsTwentyAndReleasesFive) {
    regs_.Queue(REG_INITIATOR_COMMAND, {0x40});
    regs_.Queue(REG_DATA, {0x80});
    regs_.Queue(REG_BUS_STATUS, {0x00, 0x00, 0x40});

    SelectionPhase(&adapter_);

    Steps expected = WonArbitration();
    const Steps selection = {RegW(REG_DATA, 0x84),
                             RegW(REG_INITIATOR_COMMAND, ICR_SELECT_WITH_BSY),
                             StallUs(5),
                             RegW(REG_MODE, MODE_NONE),
                             RegW(REG_SELECT_ENABLE, 0x00),
                             RegW(REG_INITIATOR_COMMAND, ICR_SELECT),
                             RegR(REG_BUS_STATUS, 0x00),
                             StallUs(5),
                             RegR(REG_BUS_STATUS, 0x00),
                             StallUs(5),
                             RegR(REG_BUS_STATUS, 0x40),
                             StallUs(20),
                             RegW(REG_INITIATOR_COMMAND, ICR_DATA_BUS),
                             StallUs(5)};
    expected.insert(expected.end(), selection.begin(), selection.end());
    EXPECT_EQ(Sequence(), expected);
    EXPECT_EQ(unit_.RequestState, ULONG{REQ_STATE_PHASE});
    EXPECT_EQ(srb_.SrbStatus, SRB_STATUS_PENDING);
}

TEST_F(BusSequences, SelectionWithoutBsyReleasesEverythingAndTimesOut) {
    regs_.Queue(REG_INITIATOR_COMMAND, {0x40});
    regs_.Queue(REG_DATA, {0x80});

    SelectionPhase(&adapter_);

    EXPECT_EQ(bus_.ReadsOf(kBase, REG_BUS_STATUS), REGISTER_WAIT_BUS_COUNT + 1u);
    const Steps& steps = Sequence();
    EXPECT_EQ(Steps(steps.end() - 2, steps.end()),
              (Steps{StallUs(5), RegW(REG_INITIATOR_COMMAND, ICR_NONE)}));
    EXPECT_EQ(unit_.RequestState, ULONG{REQ_STATE_COMPLETE});
    EXPECT_EQ(srb_.SrbStatus, SRB_STATUS_SELECTION_TIMEOUT);
}

// ---- The bus-free wait ----------------------------------------------------------------

// SEL alone is a bus in use (a selection in progress): the wait goes on
// until neither BSY nor SEL shows. The request then runs; here nobody
// answers, so it ends as a selection time-out.
TEST_F(BusSequences, BusFreeWaitLooksAtSelAsWellAsBsy) {
    unit_.RequestState = REQ_STATE_SELECT;
    regs_.Queue(REG_BUS_STATUS, {0x02, 0x42, 0x03, 0x00});

    StartRequest(&adapter_, &unit_, &srb_);

    const Steps& steps = Sequence();
    ASSERT_GE(steps.size(), 8u);
    EXPECT_EQ(Steps(steps.begin(), steps.begin() + 8),
              (Steps{RegR(REG_BUS_STATUS, 0x02), StallUs(5), RegR(REG_BUS_STATUS, 0x42),
                     StallUs(5), RegR(REG_BUS_STATUS, 0x03), StallUs(5), RegR(REG_BUS_STATUS, 0x00),
                     StallUs(PHASE_PASS_PAUSE_US)}));
    EXPECT_EQ(srb_.SrbStatus, SRB_STATUS_SELECTION_TIMEOUT);
    EXPECT_EQ(gNotifications, 2) << "RequestComplete and NextRequest";
}

// ---- The command phase ----------------------------------------------------------------

// The bus status each CDB byte meets after its REQ: only the command phase
// exactly (whatever RST, SEL and parity show) gets the byte, under a target
// command written for that very byte.
struct CommandCase {
    std::string name;
    uint8_t firstByteBus;
    bool sent;
};

class CommandBytes : public BusSequences, public testing::WithParamInterface<CommandCase> {};

TEST_P(CommandBytes, EachByteUnderItsOwnTargetCommandOnlyInTheExactPhase) {
    const auto& c = GetParam();
    const uint8_t cdb[6] = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
    std::copy(std::begin(cdb), std::end(cdb), srb_.Cdb);
    srb_.CdbLength = 6;
    // Per byte: the REQ wait, the phase check, the handshake's REQ, REQ dropped.
    regs_.Queue(REG_BUS_STATUS, {0x68, c.firstByteBus, 0x68, 0x48});
    for (int i = 1; i < 6; ++i) regs_.Queue(REG_BUS_STATUS, {0x68, 0x68, 0x68, 0x48});

    CommandPhase(&adapter_);

    Steps expected = {RegR(REG_BUS_STATUS, 0x68), RegR(REG_BUS_STATUS, c.firstByteBus)};
    if (c.sent) {
        for (int i = 0; i < 6; ++i) {
            if (i > 0) {
                expected.push_back(RegR(REG_BUS_STATUS, 0x68));
                expected.push_back(RegR(REG_BUS_STATUS, 0x68));
            }
            const Steps byte = {RegW(REG_TARGET_COMMAND, PHASE_COMMAND), RegW(REG_DATA, cdb[i]),
                                RegR(REG_BUS_STATUS, 0x68),
                                RegW(REG_INITIATOR_COMMAND, ICR_ACK_DATA_BUS),
                                RegR(REG_BUS_STATUS, 0x48),
                                RegW(REG_INITIATOR_COMMAND, ICR_DATA_BUS)};
            expected.insert(expected.end(), byte.begin(), byte.end());
        }
    }
    EXPECT_EQ(Sequence(), expected);
    EXPECT_EQ(unit_.RequestState, ULONG{REQ_STATE_PHASE});
}

INSTANTIATE_TEST_SUITE_P(Table, CommandBytes,
                         testing::Values(CommandCase{"Command_68", 0x68, true},
                                         CommandCase{"CommandWithRstSelParity_EB", 0xEB, true},
                                         CommandCase{"Status_6C", 0x6C, false},
                                         CommandCase{"MessageOut_78", 0x78, false},
                                         CommandCase{"MessageIn_7C", 0x7C, false},
                                         CommandCase{"DataOut_60", 0x60, false},
                                         CommandCase{"CommandReqGone_48", 0x48, false}),
                         [](const auto& info) { return info.param.name; });

// ---- Status and message in ------------------------------------------------------------

struct InPhaseCase {
    std::string name;
    std::function<VOID(PHW_DEVICE_EXTENSION)> phase;
    uint8_t bus;  // the phase with REQ
    uint8_t targetCommand;
    uint8_t byte;
};

class InPhaseByte : public BusSequences, public testing::WithParamInterface<InPhaseCase> {};

TEST_P(InPhaseByte, WritesItsTargetCommandThenReceivesOneByte) {
    const auto& c = GetParam();
    const auto withoutReq = static_cast<uint8_t>(c.bus & ~BUS_REQ);
    regs_.Queue(REG_BUS_STATUS, {c.bus, c.bus, withoutReq});
    regs_.Queue(REG_DATA, {c.byte});

    c.phase(&adapter_);

    EXPECT_EQ(Sequence(), (Steps{RegR(REG_BUS_STATUS, c.bus), RegW(REG_TARGET_COMMAND, c.targetCommand),
                                 RegR(REG_BUS_STATUS, c.bus), RegR(REG_DATA, c.byte),
                                 RegW(REG_INITIATOR_COMMAND, ICR_ACK_DATA_BUS),
                                 RegR(REG_BUS_STATUS, withoutReq),
                                 RegW(REG_INITIATOR_COMMAND, ICR_NONE)}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, InPhaseByte,
    testing::Values(InPhaseCase{"Status", StatusPhase, BUS_STATUS_PHASE, PHASE_STATUS, 0x02},
                    InPhaseCase{"MessageIn", MessageInPhase, BUS_MESSAGE_IN, PHASE_MESSAGE_IN,
                                0x00}),
    [](const auto& info) { return info.param.name; });

// The status phase showed REQ, then the byte never comes: no status byte is
// made up; the request can be retried, never taken for GOOD.
TEST_F(BusSequences, StatusByteThatNeverComesIsNoGoodStatus) {
    regs_.Queue(REG_BUS_STATUS, {BUS_STATUS_PHASE});
    regs_.SetDefault(REG_BUS_STATUS, BUS_STATUS_PHASE & ~BUS_REQ);

    StatusPhase(&adapter_);

    EXPECT_EQ(bus_.ReadsOf(kBase, REG_DATA), 0u);
    EXPECT_EQ(bus_.WrittenTo(kBase, REG_INITIATOR_COMMAND), std::vector<uint8_t>{ICR_NONE})
        << "ACK never raised";
    EXPECT_EQ(srb_.ScsiStatus, RECEIVE_BYTE_NO_REQUEST);
    EXPECT_EQ(srb_.SrbStatus, SRB_STATUS_BUSY);
    EXPECT_EQ(unit_.RequestState, ULONG{REQ_STATE_PHASE});
}

// ---- REQ time-outs inside the phases, at full count -----------------------------------

struct PhaseTimeoutCase {
    std::string name;
    std::function<VOID(PHW_DEVICE_EXTENSION)> phase;
    uint8_t bus;  // the phase lines, REQ never raised
};

class PhaseReqTimeout : public BusSequences,
                        public testing::WithParamInterface<PhaseTimeoutCase> {};

// 10,000,001 polls with a 10 us stall each, one log entry, nothing written,
// and the engine back to the phase decode.
TEST_P(PhaseReqTimeout, WaitsTheFullBoundLogsAndTouchesNothing) {
    const auto& c = GetParam();
    regs_.SetDefault(REG_BUS_STATUS, c.bus);
    unit_.RequestState = REQ_STATE_COMPLETE;  // each phase sets it back
    srb_.ScsiStatus = 0x55;
    bus_.SetRecording(false);

    c.phase(&adapter_);

    constexpr uint64_t kPolls = REQUEST_WAIT_POLLS + 1ull;
    EXPECT_EQ(bus_.totals().stalls, kPolls);
    EXPECT_EQ(bus_.totals().stallMicroseconds, kPolls * REQUEST_WAIT_STALL_US);
    EXPECT_EQ(unit_.RequestState, ULONG{REQ_STATE_PHASE});
    EXPECT_EQ(srb_.SrbStatus, SRB_STATUS_PENDING);
    EXPECT_EQ(srb_.ScsiStatus, 0x55);
    ASSERT_EQ(FakeErrorLog().size(), 1u);
    EXPECT_EQ(FakeErrorLog()[0].errorCode, uint32_t{SP_REQUEST_TIMEOUT});
    EXPECT_EQ(FakeErrorLog()[0].srb, &srb_);
    EXPECT_EQ(FakeErrorLog()[0].uniqueId,
              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&adapter_)));
}

INSTANTIATE_TEST_SUITE_P(
    FullCount, PhaseReqTimeout,
    testing::Values(PhaseTimeoutCase{"Status", StatusPhase, BUS_STATUS_PHASE & ~BUS_REQ},
                    PhaseTimeoutCase{"MessageIn", MessageInPhase, BUS_MESSAGE_IN & ~BUS_REQ},
                    PhaseTimeoutCase{"MessageOut", MessageOutPhase, BUS_MESSAGE_OUT & ~BUS_REQ},
                    PhaseTimeoutCase{"DataIn", DataPhase, BUS_DATA_IN & ~BUS_REQ},
                    PhaseTimeoutCase{"DataOut", DataPhase, BUS_DATA_OUT & ~BUS_REQ}),
    [](const auto& info) { return info.param.name; });

// ---- Block mode -----------------------------------------------------------------------

struct BlockSetUpCase {
    std::string name;
    uint8_t bus;  // what the set-up's phase check reads
    bool setUp;
};

class DataInBlockMode : public BusSequences, public testing::WithParamInterface<BlockSetUpCase> {};

// One 512-byte block of data in: the set-up only on the exact data-in phase,
// with the reset-interrupt read after the start; the tear-down reads both
// status registers and clears mode and initiator command, set up or not.
TEST_P(DataInBlockMode, SetUpOnlyOnTheExactPhaseAndTornDownWhole) {
    const auto& c = GetParam();
    std::vector<uint8_t> buffer(512);
    adapter_.DataPointer = buffer.data();
    adapter_.DataLength = 512;
    regs_.Queue(REG_BUS_STATUS, {c.bus});

    DataInPhase(&adapter_);

    Steps expected = {RegW(REG_TARGET_COMMAND, PHASE_DATA_IN), RegR(REG_BUS_STATUS, c.bus)};
    if (c.setUp) {
        const Steps setUp = {RegW(REG_TARGET_COMMAND, PHASE_DATA_IN),
                             RegW(REG_INITIATOR_COMMAND, ICR_DATA_BUS),
                             RegW(REG_MODE, MODE_BLOCK_TRANSFER),
                             RegW(REG_START_DMA_SEND, START_DMA_VALUE),
                             RegR(REG_RESET_INTERRUPT, 0x00)};
        expected.insert(expected.end(), setUp.begin(), setUp.end());
    }
    const Steps tearDown = {RegR(REG_BUS_AND_STATUS, 0x00), RegR(REG_RESET_INTERRUPT, 0x00),
                            RegW(REG_MODE, MODE_NONE), RegW(REG_INITIATOR_COMMAND, ICR_NONE)};
    expected.insert(expected.end(), tearDown.begin(), tearDown.end());
    EXPECT_EQ(Sequence(), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, DataInBlockMode,
                         testing::Values(BlockSetUpCase{"DataIn_64", 0x64, true},
                                         BlockSetUpCase{"DataInWithRstSelParity_E7", 0xE7, true},
                                         BlockSetUpCase{"Status_6C", 0x6C, false},
                                         BlockSetUpCase{"MessageIn_7C", 0x7C, false},
                                         BlockSetUpCase{"DataInReqGone_44", 0x44, false},
                                         BlockSetUpCase{"DataOut_60", 0x60, false}),
                         [](const auto& info) { return info.param.name; });

// The target has left the data phase by the time the blocks would start
// (the bytes before them were all it had): on every road, the set-up's own
// look at the bus is the last. No piece is moved and no ready line waited
// for (here it comes only after two polls, which a wait would stall
// through); the tear-down runs as after any planned block.
struct GoneCase {
    std::string name;
    std::function<VOID(PHW_DEVICE_EXTENSION)> phase;
    std::function<void(HW_DEVICE_EXTENSION&)> road;
    uint8_t bus;  // what the set-up's look reads
};

class GoneBeforeTheFirstBlock : public BusSequences, public testing::WithParamInterface<GoneCase> {};

TEST_P(GoneBeforeTheFirstBlock, MovesNoPieceAndWaitsForNone) {
    const auto& c = GetParam();
    std::vector<uint8_t> buffer(512, 0xEE);
    adapter_.DataPointer = buffer.data();
    adapter_.DataLength = 512;
    adapter_.BlockDelay = 2;
    c.road(adapter_);
    regs_.Queue(REG_BUS_STATUS, {c.bus});
    bus_.Queue(kStatusPort, {0x3F, 0x3F});

    c.phase(&adapter_);

    for (const ControllerStep& step : Sequence()) {
        EXPECT_NE(step.kind, ControllerStep::Kind::Stall) << "no ready poll missed, no pause after a block";
    }
    EXPECT_EQ(bus_.totals().countdownTurns, 0u) << "no ready wait inside a block routine";
    EXPECT_EQ(adapter_.DataTransferred, 0u);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xEE; }))
        << "no byte read into the buffer";
    EXPECT_TRUE(FakeErrorLog().empty());
    const Steps tearDown = {RegR(REG_BUS_AND_STATUS, 0x00), RegR(REG_RESET_INTERRUPT, 0x00),
                            RegW(REG_MODE, MODE_NONE), RegW(REG_INITIATOR_COMMAND, ICR_NONE)};
    ASSERT_GE(Sequence().size(), tearDown.size());
    EXPECT_EQ(Steps(Sequence().end() - 4, Sequence().end()), tearDown);
}

const auto kBlocked = [](HW_DEVICE_EXTENSION&) {};
const auto kUnblocked = [](HW_DEVICE_EXTENSION& a) { a.TargetFlags[kTarget] |= TF_UNBLOCKED; };
const auto kVendorD0 = [](HW_DEVICE_EXTENSION& a) { a.VendorD0Command = 1; };

INSTANTIATE_TEST_SUITE_P(
    Table, GoneBeforeTheFirstBlock,
    testing::Values(GoneCase{"DataInBlockToStatus", DataInPhase, kBlocked, BUS_STATUS_PHASE},
                    GoneCase{"DataInBlockToBusFree", DataInPhase, kBlocked, BUS_FREE},
                    GoneCase{"DataInPacedToStatus", DataInPhase, kUnblocked, BUS_STATUS_PHASE},
                    GoneCase{"DataInOnePacedPieceToMessageIn", DataInPhase, kVendorD0, BUS_MESSAGE_IN},
                    GoneCase{"DataOutBlockToStatus", DataOutPhase, kBlocked, BUS_STATUS_PHASE},
                    GoneCase{"DataOutBlockToDataIn", DataOutPhase, kBlocked, BUS_DATA_IN}),
    [](const auto& info) { return info.param.name; });

// A data-in transfer that fills the buffer, then GOOD status. How the
// adapter's ready line reads while no transfer runs is not known; on this
// port it reads high whenever nothing drives it (0x7F), before the transfer
// as after it, and a full read is a success all the same. Only a line seen
// low before the transfer and high once it is stopped is a byte the adapter
// took beyond the buffer: an overrun, with its log entry.
struct FullReadCase {
    std::string name;
    std::function<void(HW_DEVICE_EXTENSION&)> road;
    ULONG length;
    bool lowBefore;  // the ready line's first look, before the transfer, reads low
    UCHAR srbStatus;
    size_t overrunEntries;
};

class FullRead : public BusSequences, public testing::WithParamInterface<FullReadCase> {};

TEST_P(FullRead, CountsTheReadyLineOnlyWhenItWasLowBefore) {
    const auto& c = GetParam();
    std::vector<uint8_t> buffer(c.length);
    adapter_.DataPointer = buffer.data();
    adapter_.DataLength = c.length;
    unit_.RequestLength = c.length;
    srb_.SrbFlags = SRB_FLAGS_DATA_IN;
    c.road(adapter_);
    // The set-up's look, then the status phase: REQ, the byte's REQ, REQ dropped.
    regs_.Queue(REG_BUS_STATUS, {BUS_DATA_IN, BUS_STATUS_PHASE, BUS_STATUS_PHASE,
                                 BUS_STATUS_PHASE & ~BUS_REQ});
    regs_.Queue(REG_DATA, {0x00});
    if (c.lowBefore) bus_.Queue(kStatusPort, {0x3F});

    DataInPhase(&adapter_);
    StatusPhase(&adapter_);

    EXPECT_EQ(adapter_.DataTransferred, c.length) << "the whole buffer read";
    EXPECT_EQ(srb_.ScsiStatus, 0x00);
    EXPECT_EQ(srb_.SrbStatus, c.srbStatus);
    const size_t overruns = static_cast<size_t>(
        std::count(FakeErrorLog().begin(), FakeErrorLog().end(),
                   LoggedError{&adapter_, &srb_, 0, kTarget, 0, SP_PROTOCOL_ERROR, OVERRUN_UNIQUE_ID}));
    EXPECT_EQ(overruns, c.overrunEntries);
    EXPECT_EQ(FakeErrorLog().size(), c.overrunEntries) << "no other entry";
}

INSTANTIATE_TEST_SUITE_P(
    Table, FullRead,
    testing::Values(
        FullReadCase{"BlockOnALineThatIdlesHigh", kBlocked, 512, false, SRB_STATUS_SUCCESS, 0},
        FullReadCase{"PacedPieceOnALineThatIdlesHigh", kVendorD0, 3, false, SRB_STATUS_SUCCESS, 0},
        FullReadCase{"BlockLowBeforeHighAfter", kBlocked, 512, true, SRB_STATUS_DATA_OVERRUN, 1},
        FullReadCase{"PacedPieceLowBeforeHighAfter", kVendorD0, 3, true, SRB_STATUS_DATA_OVERRUN, 1}),
    [](const auto& info) { return info.param.name; });

// Two blocks of data out with a block delay of 2 (200 us): the ready line is
// waited for before each block (here it is down once each time) and the
// pause follows each block.
TEST_F(BusSequences, DataOutWaitsForReadyBeforeEachBlockAndPausesAfterIt) {
    std::vector<uint8_t> buffer(1024, 0x5A);
    adapter_.DataPointer = buffer.data();
    adapter_.DataLength = 1024;
    adapter_.BlockDelay = 2;
    // Between the blocks the target is still in the phase, its REQ down
    // while the controller's handshake runs.
    const UCHAR InPhaseWithoutReq = BUS_DATA_OUT & ~BUS_REQ;
    regs_.Queue(REG_BUS_STATUS, {BUS_DATA_OUT, InPhaseWithoutReq});
    // Per block: the wait's two polls, then the block routine's own look.
    bus_.Queue(kStatusPort, {0x3F, 0x7F, 0x7F, 0x3F, 0x7F, 0x7F});

    DataOutPhase(&adapter_);

    EXPECT_EQ(Sequence(),
              (Steps{RegR(REG_BUS_STATUS, BUS_DATA_OUT), RegW(REG_TARGET_COMMAND, PHASE_DATA_OUT),
                     RegW(REG_INITIATOR_COMMAND, ICR_DATA_BUS), RegW(REG_MODE, MODE_BLOCK_TRANSFER),
                     RegW(REG_START_DMA_SEND, START_DMA_VALUE), RegR(REG_RESET_INTERRUPT, 0x00),
                     StallUs(BLOCK_READY_STALL_US), StallUs(200), RegR(REG_BUS_STATUS, InPhaseWithoutReq),
                     StallUs(BLOCK_READY_STALL_US), StallUs(200), RegR(REG_BUS_AND_STATUS, 0x00),
                     RegR(REG_RESET_INTERRUPT, 0x00),
                     RegW(REG_MODE, MODE_NONE), RegW(REG_INITIATOR_COMMAND, ICR_NONE)}));
    EXPECT_EQ(adapter_.DataTransferred, 1024u);
}

// ---- The watchdog ---------------------------------------------------------------------

// At the 10,000,001st pass the target has raised REQ in the command phase:
// the watchdog disregards REQ, so the request goes on (and ends when the
// bus goes free on the next pass).
TEST_F(BusSequences, WatchdogDisregardsReqInTheCommandPhase) {
    // One decode read per pass; at the watchdog's pass the decode reads and
    // then the watchdog.
    regs_.QueueRepeated(REG_BUS_STATUS, BUS_BSY | BUS_CD, WATCHDOG_PHASE_PASSES + 1);
    regs_.Queue(REG_BUS_STATUS, {BUS_COMMAND});
    regs_.SetDefault(REG_BUS_STATUS, BUS_FREE);
    bus_.SetRecording(false);

    RunPhaseEngine(&adapter_);

    EXPECT_EQ(srb_.SrbStatus, SRB_STATUS_UNEXPECTED_BUS_FREE);
    EXPECT_TRUE(FakeErrorLog().empty());
    EXPECT_EQ(bus_.totals().stalls, WATCHDOG_PHASE_PASSES + 3ull) << "passes, the free one, complete";
}

}  // namespace
}  // namespace orvane::test
