// The phase engine and the non-data phases, each row a small scripted-target
// scenario through the stand-in port driver.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "controller/controller.h"
#include "engine/phase_engine.h"
#include "engine/request_states.h"
#include "tests/engine/driver_scenario.h"

namespace orvane::test {
namespace {

// The unique id the log entries carry: the adapter record's address, as the
// log reader sees it (32 bits).
uint32_t AdapterRecordAddress(DriverScenario& s) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&s.Adapter()));
}

using scsi::BusPhase;
using sim::Script;

const std::vector<uint8_t> kTestUnitReady = {0x00, 0, 0, 0, 0, 0};
constexpr uint8_t kCheckCondition = 0x02;

// The passes of a TEST UNIT READY whose target raises REQ at once in every
// phase: select, phase, command, phase, status, phase, message in, complete.
constexpr uint64_t kPassesOfPlainCommand = 8;

const sim::Exchange& LastExchange(DriverScenario& s) {
    return s.Machine().TargetAt(kScriptedId)->Exchanges().back();
}

// ---- The phase decode: every bus status value against what follows -------

struct DecodeCase {
    const char* name;
    std::function<Script(Script)> after;  // what the target does once the CDB is in
    uint8_t srbStatus;
    bool waitsAPass;                      // the decode keeps REQ_STATE_PHASE while it sees it
    std::vector<uint8_t> dataIn;          // lands in the buffer
    std::vector<uint8_t> dataOut;         // the target takes from the buffer
    std::vector<uint8_t> messageOut;
    size_t commandBytes = 6;
};

Script Finish(Script s) { return s.Status(0x00).Message({0x00}).BusFree(); }

Script NoReqThenFinish(Script s, BusPhase phase) {
    // About six passes' worth of the phase lines without REQ.
    return Finish(s.ShowPhase(phase).Wait(3'000'000));
}

const DecodeCase kDecodeCases[] = {
    {"BusFree_00", [](Script s) { return s.DropOff(); }, SRB_STATUS_UNEXPECTED_BUS_FREE, false},
    {"DataOut_60", [](Script s) { return Finish(s.DataOut(4)); }, SRB_STATUS_SUCCESS, false, {},
     {1, 2, 3, 4}},
    {"DataIn_64", [](Script s) { return Finish(s.DataIn({9, 8, 7, 6})); }, SRB_STATUS_SUCCESS,
     false, {9, 8, 7, 6}},
    {"CommandAgain_68", [](Script s) { return Finish(s.Command(6)); }, SRB_STATUS_SUCCESS, false,
     {}, {}, {}, 12},
    {"Status_6C", [](Script s) { return Finish(s); }, SRB_STATUS_SUCCESS, false},
    // No status came before: the completion finds SrbStatus pending.
    {"MessageOut_78", [](Script s) { return s.MessageOut(1).BusFree(); }, SRB_STATUS_ERROR, false,
     {}, {}, {0x07}},
    {"MessageIn_7C", [](Script s) { return s.Message({0x00}).BusFree(); }, SRB_STATUS_ERROR, false},
    {"BsyOnly_40", [](Script s) { return NoReqThenFinish(s, BusPhase::DataOut); },
     SRB_STATUS_SUCCESS, true},
    {"DataInNoReq_44", [](Script s) { return NoReqThenFinish(s, BusPhase::DataIn); },
     SRB_STATUS_SUCCESS, true},
    {"CommandNoReq_48", [](Script s) { return NoReqThenFinish(s, BusPhase::Command); },
     SRB_STATUS_SUCCESS, true},
    {"StatusNoReq_4C", [](Script s) { return NoReqThenFinish(s, BusPhase::Status); },
     SRB_STATUS_SUCCESS, true},
    {"MessageOutNoReq_58", [](Script s) { return NoReqThenFinish(s, BusPhase::MessageOut); },
     SRB_STATUS_SUCCESS, true},
    {"MessageInNoReq_5C", [](Script s) { return NoReqThenFinish(s, BusPhase::MessageIn); },
     SRB_STATUS_SUCCESS, true},
};

class PhaseDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(PhaseDecode, BusStatusLeadsToTheNextState) {
    const DecodeCase& c = GetParam();
    DriverScenario s(ScriptedMachine({c.after(Script().Answer().Command())}));
    std::array<uint8_t, 4> buffer = {1, 2, 3, 4};
    // Only the rows with a data phase give the request a buffer: one the
    // target never fills would end the request short.
    const bool movesData = !c.dataIn.empty() || !c.dataOut.empty();
    host::Request request;
    FillExecute(request, kScriptedId, kTestUnitReady, movesData ? buffer.data() : nullptr,
                movesData ? buffer.size() : 0);

    ASSERT_EQ(s.Run(request), host::RequestState::Completed);

    EXPECT_EQ(request.srb.SrbStatus, c.srbStatus);
    const sim::Exchange& exchange = LastExchange(s);
    EXPECT_EQ(exchange.command.size(), c.commandBytes);
    EXPECT_EQ(exchange.dataOut, c.dataOut);
    EXPECT_EQ(exchange.messageOut, c.messageOut);
    if (!c.dataIn.empty()) {
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.end()), c.dataIn);
    }
    const uint64_t passes = s.Stalls(PHASE_PASS_PAUSE_US);
    if (c.waitsAPass) {
        EXPECT_GE(passes, kPassesOfPlainCommand + 5) << "the decode acted on a phase without REQ";
    } else {
        EXPECT_LE(passes, kPassesOfPlainCommand + 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PhaseDecode, testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Selection after a request that left a phase behind --------------------

// The controller drives the ids onto the bus in selection only while the
// target command register matches the free bus's phase (data out, 0); each
// phase handler loads its own phase there, and a request that ends leaves
// the last one in it. The next selection finds its target only if the
// driver loads phase 0 again before arbitration.
struct LeftBehindCase {
    const char* name;
    std::function<Script(Script)> first;  // the first request, once the CDB is in
    uint8_t leftPhase;                    // the target command register it leaves
    bool movesData;
};

const LeftBehindCase kLeftBehindCases[] = {
    {"MessageIn", [](Script s) { return Finish(s); }, PHASE_MESSAGE_IN, false},
    {"Status", [](Script s) { return s.Status(0x00).DropOff(); }, PHASE_STATUS, false},
    {"DataIn", [](Script s) { return s.DataIn({9, 8, 7, 6}).DropOff(); }, PHASE_DATA_IN, true},
    {"Command", [](Script s) { return s.DropOff(); }, PHASE_COMMAND, false},
    {"MessageOut", [](Script s) { return s.MessageOut(1).BusFree(); }, PHASE_MESSAGE_OUT, false},
};

class SelectionAfter : public testing::TestWithParam<LeftBehindCase> {};

TEST_P(SelectionAfter, TheNextRequestStillFindsItsTarget) {
    const LeftBehindCase& c = GetParam();
    DriverScenario s(ScriptedMachine({c.first(Script().Answer().Command()), Script::Good()}));
    std::array<uint8_t, 4> buffer{};
    host::Request first;
    FillExecute(first, kScriptedId, kTestUnitReady, c.movesData ? buffer.data() : nullptr,
                c.movesData ? buffer.size() : 0);
    ASSERT_EQ(s.Run(first), host::RequestState::Completed);
    const std::vector<uint8_t> loads = s.Events().Writes(REG_TARGET_COMMAND);
    ASSERT_FALSE(loads.empty());
    ASSERT_EQ(loads.back(), c.leftPhase) << "the row leaves its phase behind";
    const size_t connections = s.Machine().TargetAt(kScriptedId)->Exchanges().size();

    host::Request next;
    FillExecute(next, kScriptedId, {0x00, 0x20, 0, 0, 0, 0x80});
    ASSERT_EQ(s.Run(next), host::RequestState::Completed);

    EXPECT_EQ(next.srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(s.Machine().TargetAt(kScriptedId)->Exchanges().size(), connections + 1);
    EXPECT_EQ(LastExchange(s).command, (std::vector<uint8_t>{0x00, 0x20, 0, 0, 0, 0x80}));
}

INSTANTIATE_TEST_SUITE_P(Table, SelectionAfter, testing::ValuesIn(kLeftBehindCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Status bytes against SrbStatus and ScsiStatus ------------------------

struct StatusCase {
    uint8_t scsiStatus;
    uint8_t srbStatus;
};

class StatusTable : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusTable, MapsTheStatusByte) {
    const StatusCase& c = GetParam();
    DriverScenario s(ScriptedMachine({Script::Good(c.scsiStatus)}));
    host::Request request;
    FillExecute(request, kScriptedId, kTestUnitReady);

    ASSERT_EQ(s.Run(request), host::RequestState::Completed);

    EXPECT_EQ(request.srb.SrbStatus, c.srbStatus);
    EXPECT_EQ(request.srb.ScsiStatus, c.scsiStatus);
    // A decided status is never an internal error.
    EXPECT_TRUE(s.RunLog().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatusTable,
    testing::Values(StatusCase{0x00, SRB_STATUS_SUCCESS}, StatusCase{0x04, SRB_STATUS_SUCCESS},
                    StatusCase{0x10, SRB_STATUS_SUCCESS}, StatusCase{0x14, SRB_STATUS_SUCCESS},
                    StatusCase{0x02, SRB_STATUS_ERROR}, StatusCase{0x22, SRB_STATUS_ERROR},
                    StatusCase{0x08, SRB_STATUS_BUSY}, StatusCase{0x18, SRB_STATUS_BUSY},
                    StatusCase{0x28, SRB_STATUS_BUSY}, StatusCase{0x01, SRB_STATUS_BUSY},
                    StatusCase{0xFF, SRB_STATUS_BUSY}),
    [](const auto& info) { return "Status" + std::to_string(info.param.scsiStatus); });

// ---- Message bytes ---------------------------------------------------------

class MessageTable : public testing::TestWithParam<uint8_t> {};

// Only COMMAND COMPLETE ends the request; after any other byte the engine
// looks at the bus again, and finds it free here.
TEST_P(MessageTable, OnlyCommandCompleteEndsTheRequest) {
    const uint8_t message = GetParam();
    DriverScenario s(ScriptedMachine(
        {Script().Answer().Command().Status(0x00).Message({message}).BusFree()}));
    host::Request request;
    FillExecute(request, kScriptedId, kTestUnitReady);

    ASSERT_EQ(s.Run(request), host::RequestState::Completed);

    EXPECT_EQ(request.srb.SrbStatus,
              message == 0x00 ? SRB_STATUS_SUCCESS : SRB_STATUS_UNEXPECTED_BUS_FREE);
    EXPECT_EQ(LastExchange(s).messageIn, std::vector<uint8_t>{message});
}

INSTANTIATE_TEST_SUITE_P(Table, MessageTable,
                         testing::Values(0x00, 0x02, 0x03, 0x04, 0x07, 0x80),
                         [](const auto& info) { return "Message" + std::to_string(info.param); });

// ---- Single scenarios --------------------------------------------------------

TEST(PhaseEngine, TestUnitReadyMakesEightPassesAndSendsTheCdb) {
    DriverScenario s(ScriptedMachine({Script::Good()}));
    host::Request request;
    FillExecute(request, kScriptedId, {0x00, 0x20, 0, 0, 0, 0x80});

    ASSERT_EQ(s.Run(request), host::RequestState::Completed);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(LastExchange(s).command, (std::vector<uint8_t>{0x00, 0x20, 0, 0, 0, 0x80}));
    EXPECT_EQ(s.Stalls(PHASE_PASS_PAUSE_US), kPassesOfPlainCommand);
    // Arbitration for id 7, then selection of target 2 with it.
    const std::vector<uint8_t> data = s.Events().Writes(REG_DATA);
    ASSERT_GE(data.size(), 2u);
    EXPECT_EQ(data[0], 0x80);
    EXPECT_EQ(data[1], 0x84);
    // The notifications: the request back, then the next one.
    const auto& notes = s.Port().Notifications();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].type, RequestComplete);
    EXPECT_EQ(notes[1].type, NextRequest);
    EXPECT_EQ(s.Adapter().ActiveLu, nullptr);
    std::cout << "[ virtual ] TEST UNIT READY: " << s.LastRunNs() / 1000.0 << " us\n";
}

TEST(PhaseEngine, MessageOutSendsExactlyOneRejectUnderTargetCommand6) {
    DriverScenario s(ScriptedMachine({Script().Answer().Command().MessageOut(1).BusFree()}));
    host::Request request;
    FillExecute(request, kScriptedId, kTestUnitReady);

    s.Run(request);

    EXPECT_EQ(LastExchange(s).messageOut, std::vector<uint8_t>{0x07});
    // The target command register holds 6 when the byte goes out: the last
    // load before the data register gets 0x07.
    uint8_t targetCommand = 0xFF;
    int rejects = 0;
    for (const sim::LinkEvent& e : s.Events().Link()) {
        if (e.kind != sim::LinkEventKind::RegisterWrite) continue;
        if (e.reg == REG_TARGET_COMMAND) targetCommand = e.value;
        if (e.reg == REG_DATA && e.value == 0x07) {
            ++rejects;
            EXPECT_EQ(targetCommand, PHASE_MESSAGE_OUT);
        }
    }
    EXPECT_EQ(rejects, 1);
}

TEST(PhaseEngine, CompletionWithoutStatusIsAnErrorWithOneLogEntry) {
    DriverScenario s(ScriptedMachine({Script().Answer().Command().Message({0x00}).BusFree()}));
    host::Request request;
    FillExecute(request, kScriptedId, kTestUnitReady);

    s.Run(request);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_ERROR);
    const auto log = s.RunLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].errorCode, uint32_t{SP_INTERNAL_ADAPTER_ERROR});
    EXPECT_EQ(log[0].uniqueId, 5u);
    EXPECT_EQ(log[0].srb, &request.srb);
    EXPECT_EQ(log[0].targetId, kScriptedId);
}

TEST(PhaseEngine, CheckConditionIsAnErrorWithoutLogEntry) {
    DriverScenario s(ScriptedMachine({Script::Good(kCheckCondition)}));
    host::Request request;
    FillExecute(request, kScriptedId, kTestUnitReady);

    s.Run(request);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_ERROR);
    EXPECT_EQ(request.srb.ScsiStatus, kCheckCondition);
    EXPECT_TRUE(s.RunLog().empty());
}

TEST(PhaseEngine, BusFreeAfterStatusReplacesSuccess) {
    DriverScenario s(ScriptedMachine({Script().Answer().Command().Status(0x00).DropOff()}));
    host::Request request;
    FillExecute(request, kScriptedId, kTestUnitReady);

    s.Run(request);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_UNEXPECTED_BUS_FREE);
    EXPECT_EQ(request.srb.ScsiStatus, 0x00);
}

TEST(PhaseEngine, NobodyAtTheIdIsASelectionTimeout) {
    DriverScenario s(ScriptedMachine({}));
    host::Request request;
    FillExecute(request, 4, kTestUnitReady);

    ASSERT_EQ(s.Run(request), host::RequestState::Completed);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_SELECTION_TIMEOUT);
    EXPECT_TRUE(s.RunLog().empty());
    // The controller lets go of SEL and the data lines.
    EXPECT_EQ(s.Events().Writes(REG_INITIATOR_COMMAND).back(), ICR_NONE);
}

TEST(PhaseEngine, BusHeldBusyTimesOutWithoutTouchingTheController) {
    DriverScenario s(ScriptedMachine({Script::Good()}));
    // Longer than the bus-free wait's 20,001 reads and 5 us pauses.
    s.Machine().HoldBusBusy(1'000'000'000);
    host::Request request;
    FillExecute(request, kScriptedId, kTestUnitReady);

    ASSERT_EQ(s.Run(request), host::RequestState::Completed);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_TIMEOUT);
    EXPECT_EQ(s.Events().Count(sim::LinkEventKind::RegisterWrite), 0u);
    EXPECT_EQ(s.Stalls(PHASE_PASS_PAUSE_US), 0u);
    EXPECT_TRUE(s.RunLog().empty());
    const auto& notes = s.Port().Notifications();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].type, RequestComplete);
    EXPECT_EQ(notes[1].type, NextRequest);
    EXPECT_EQ(s.Adapter().ActiveLu, nullptr);
}

// ---- Lost arbitration ---------------------------------------------------------

constexpr uint8_t kRivalId = 6;

// A rival initiator wins the bus just before the driver arbitrates and lets
// it go while the driver is already raising SEL. Arbitration is lost, the
// selection steps run all the same (raising SEL on a bus the rival owns,
// which the machine records), the target answers once the rival has left,
// and the request runs through but keeps SRB_STATUS_SELECTION_TIMEOUT.
TEST(LostArbitration, SelectionStillRunsAndTheStatusStays) {
    // The moment the driver is ready for requests, from a machine without
    // the rival; the machine is deterministic, so it is the same with it.
    uint64_t loaded = 0;
    {
        DriverScenario dry(ScriptedMachine({Script::Good()}));
        loaded = dry.Machine().Now();
    }
    auto withRival = [&](uint64_t holdNs) {
        sim::MachineConfig config = ScriptedMachine({Script::Good()});
        // After the bus-free wait, before the first pass's pause is over.
        config.rival = sim::RivalConfig{kRivalId, loaded + 100'000, holdNs};
        return config;
    };

    // First with the rival holding on long, to see when it won and when the
    // driver raised SEL (0x0D) and let go of BSY (0x05).
    uint64_t won = 0, selRaised = 0, bsyReleased = 0;
    {
        DriverScenario probe(withRival(10'000'000));
        probe.ExpectCheck(sim::CheckKind::SelWhileBusOwned);
        host::Request request;
        FillExecute(request, kScriptedId, kTestUnitReady);
        probe.Run(request);
        for (const sim::BusEvent& e : probe.Events().Bus()) {
            if (e.kind == sim::BusEventKind::ArbitrationWon && e.id == kRivalId) won = e.time;
        }
        for (const sim::LinkEvent& e : probe.Events().Link()) {
            if (e.kind != sim::LinkEventKind::RegisterWrite || e.reg != REG_INITIATOR_COMMAND) continue;
            if (e.value == ICR_SELECT_WITH_BSY && selRaised == 0) selRaised = e.time;
            if (e.value == ICR_SELECT && bsyReleased == 0) bsyReleased = e.time;
        }
        ASSERT_NE(won, 0u) << "the rival never won";
        ASSERT_LT(won, selRaised);
        ASSERT_LT(selRaised, bsyReleased);
    }

    DriverScenario s(withRival((selRaised + bsyReleased) / 2 - won));
    s.ExpectCheck(sim::CheckKind::SelWhileBusOwned);
    host::Request request;
    FillExecute(request, kScriptedId, kTestUnitReady);

    ASSERT_EQ(s.Run(request), host::RequestState::Completed);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_SELECTION_TIMEOUT);
    EXPECT_EQ(request.srb.ScsiStatus, 0x00) << "the status byte still came";
    EXPECT_EQ(LastExchange(s).command, kTestUnitReady);
    EXPECT_EQ(s.Machine().Checks().Count(sim::CheckKind::SelWhileBusOwned), 1u);
    // Arbitration was dropped before selection.
    const std::vector<uint8_t> modes = s.Events().Writes(REG_MODE);
    ASSERT_GE(modes.size(), 2u);
    EXPECT_EQ(modes[0], MODE_ARBITRATION);
    EXPECT_EQ(modes[1], MODE_NONE);
}

// A state no handler owns: poked into the unit record while the decode
// waits for the target (the bus shows the status phase without REQ).
class UnknownState : public testing::TestWithParam<ULONG> {};

TEST_P(UnknownState, EndsThePhaseSequenceWithTheAdapterAsUniqueId) {
    class Poker final : public sim::Observer {
    public:
        Poker(DriverScenario& s, ULONG state) : s_(s), state_(state) {}
        void OnLinkEvent(const sim::LinkEvent& e) override {
            if (poked_ || e.kind != sim::LinkEventKind::RegisterRead || e.reg != REG_BUS_STATUS ||
                (e.value & BUS_PHASE_SIGNALS) != (BUS_BSY | BUS_CD | BUS_IO))
                return;
            SPECIFIC_LU_EXTENSION* unit = s_.Unit(kScriptedId);
            if (unit == nullptr || unit->RequestState != REQ_STATE_PHASE) return;
            unit->RequestState = state_;
            poked_ = true;
        }
        bool poked_ = false;

    private:
        DriverScenario& s_;
        ULONG state_;
    };

    DriverScenario s(ScriptedMachine({NoReqThenFinish(Script().Answer().Command(), BusPhase::Status)}));
    Poker poker(s, GetParam());
    s.Machine().AttachObserver(&poker);
    host::Request request;
    FillExecute(request, kScriptedId, kTestUnitReady);

    s.Run(request);
    s.Machine().AttachObserver(&s.Events());

    ASSERT_TRUE(poker.poked_);
    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_PHASE_SEQUENCE_FAILURE);
    const auto log = s.RunLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].errorCode, uint32_t{SP_PROTOCOL_ERROR});
    EXPECT_EQ(log[0].uniqueId, AdapterRecordAddress(s));
}

INSTANTIATE_TEST_SUITE_P(States, UnknownState, testing::Values(ULONG{1}, ULONG{2}, ULONG{10},
                                                               ULONG{0xFFFFFFFF}));

}  // namespace
}  // namespace orvane::test
