// Request intake: the SRBs answered without bus work, and the bus reset.
#include <gtest/gtest.h>

#include "controller/controller.h"
#include "frame/port_routines.h"
#include "tests/engine/driver_scenario.h"

namespace orvane::test {
namespace {

// Six zero bytes: opcode 0x00 with no data phase, so a request built from it needs no buffer.
const std::vector<uint8_t> kTestUnitReady = {0x00, 0, 0, 0, 0, 0};

// One SRB that must be answered without bus work, and the status it must come back with. lun and
// pathId stand last and default to 0, so that a row names them only when it needs them: Lun9 adds
// 9, while Path8 has to write 0 for the LUN before its 8.
struct AnswerCase {
    const char* name;
    UCHAR function;
    UCHAR targetId;
    UCHAR cdbLength;
    UCHAR srbStatus;
    UCHAR lun = 0;
    UCHAR pathId = 0;
};

// Every one comes back at once: RequestComplete, then NextRequest, and not a
// single controller register touched. Each asks for data, and moved none:
// its length says 0 and its buffer is as it was.
const AnswerCase kAnswerCases[] = {
    {"ClaimDevice", SRB_FUNCTION_CLAIM_DEVICE, kScriptedId, 6, SRB_STATUS_INVALID_REQUEST},
    {"IoControl", SRB_FUNCTION_IO_CONTROL, kScriptedId, 6, SRB_STATUS_INVALID_REQUEST},
    {"Shutdown", SRB_FUNCTION_SHUTDOWN, kScriptedId, 6, SRB_STATUS_INVALID_REQUEST},
    {"Flush", SRB_FUNCTION_FLUSH, kScriptedId, 6, SRB_STATUS_INVALID_REQUEST},
    {"ResetDevice", SRB_FUNCTION_RESET_DEVICE, kScriptedId, 6, SRB_STATUS_INVALID_REQUEST},
    {"TerminateIo", SRB_FUNCTION_TERMINATE_IO, kScriptedId, 6, SRB_STATUS_INVALID_REQUEST},
    {"UnknownFunction", 0xFF, kScriptedId, 6, SRB_STATUS_INVALID_REQUEST},
    {"Abort", SRB_FUNCTION_ABORT_COMMAND, kScriptedId, 6, SRB_STATUS_ABORT_FAILED},
    {"Target8", SRB_FUNCTION_EXECUTE_SCSI, 8, 6, SRB_STATUS_INVALID_TARGET_ID},
    {"Target255", SRB_FUNCTION_EXECUTE_SCSI, 255, 6, SRB_STATUS_INVALID_TARGET_ID},
    {"CdbLength0", SRB_FUNCTION_EXECUTE_SCSI, kScriptedId, 0, SRB_STATUS_INVALID_REQUEST},
    {"CdbLength17", SRB_FUNCTION_EXECUTE_SCSI, kScriptedId, 17, SRB_STATUS_INVALID_REQUEST},
    {"CdbLength255", SRB_FUNCTION_EXECUTE_SCSI, kScriptedId, 255, SRB_STATUS_INVALID_REQUEST},
    // Units the port driver keeps no record for: nothing to run the request in.
    {"Lun9", SRB_FUNCTION_EXECUTE_SCSI, kScriptedId, 6, SRB_STATUS_INVALID_LUN, 9},
    {"Path8", SRB_FUNCTION_EXECUTE_SCSI, kScriptedId, 6, SRB_STATUS_INVALID_LUN, 0, 8},
};


class AnsweredAtOnce : public testing::TestWithParam<AnswerCase> {};

TEST_P(AnsweredAtOnce, CompletesWithoutBusWork) {
    const AnswerCase& c = GetParam();
    DriverScenario s(ScriptedMachine({sim::Script::Good()}));
    std::vector<uint8_t> buffer(16, 0x5A);
    host::Request request;
    FillExecute(request, c.targetId, kTestUnitReady, buffer.data(), static_cast<uint32_t>(buffer.size()));
    request.srb.SrbFlags = SRB_FLAGS_DATA_IN;
    request.srb.Function = c.function;
    request.srb.CdbLength = c.cdbLength;
    request.srb.Lun = c.lun;
    request.srb.PathId = c.pathId;

    ASSERT_EQ(s.Run(request), host::RequestState::Completed);

    EXPECT_EQ(request.srb.SrbStatus, c.srbStatus);
    EXPECT_EQ(request.srb.DataTransferLength, 0u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(16, 0x5A));
    const auto& notes = s.Port().Notifications();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].type, RequestComplete);
    EXPECT_EQ(notes[0].srb, &request.srb);
    EXPECT_EQ(notes[1].type, NextRequest);
    EXPECT_TRUE(s.Events().Link().empty());
    EXPECT_EQ(s.Machine().TargetAt(kScriptedId)->Exchanges().size(), size_t{kScanExchanges})
        << "only the scan's";
}

INSTANTIATE_TEST_SUITE_P(Table, AnsweredAtOnce, testing::ValuesIn(kAnswerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The unit travels in the CDB only, so any LUN the port driver keeps a unit
// record for runs on the bus.
TEST(HwStartIo, AnyLunWithAUnitRecordRunsOnTheBus) {
    // The counterpart of the Lun9 row above: LUN 5 has a unit record, so the request goes through
    // and succeeds instead of ending in SRB_STATUS_INVALID_LUN.
    DriverScenario s(ScriptedMachine({sim::Script::Good()}));
    host::Request request;
    FillExecute(request, kScriptedId, kTestUnitReady);
    request.srb.Lun = 5;

    s.Run(request);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_SUCCESS);
}

// Submits the reset request and two more once the running request has
// selected its target: they wait behind it, and the reset comes first.
class QueueBehind final : public sim::Observer {
public:
    QueueBehind(host::PortDriver& port, host::Request& reset, host::Request& a, host::Request& b)
        : port_(port), reset_(reset), a_(a), b_(b) {}
    void OnBusEvent(const sim::BusEvent& e) override {
        if (done_ || e.kind != sim::BusEventKind::Selected) return;
        done_ = true;
        port_.Submit(reset_);
        port_.Submit(a_);
        port_.Submit(b_);
    }
    bool done_ = false;

private:
    host::PortDriver& port_;
    host::Request &reset_, &a_, &b_;
};

struct ResetWorld {
    ResetWorld() : s(ScriptedMachine({sim::Script::Good()})), queue(s.Port(), reset, a, b) {
        FillExecute(running, kScriptedId, kTestUnitReady);
        FillExecute(reset, kScriptedId, {});
        reset.srb.Function = SRB_FUNCTION_RESET_BUS;
        FillExecute(a, kScriptedId, kTestUnitReady);
        FillExecute(b, 0, kTestUnitReady);
        s.Machine().AttachObserver(&queue);
        s.Run(running);
        s.Machine().AttachObserver(&s.Events());
    }
    DriverScenario s;
    host::Request running, reset, a, b;
    QueueBehind queue;
};

// The reset request arrives while a request runs, with two more behind it.
// The reset request itself goes back once, with SUCCESS, by its own
// RequestComplete before the reset: once handed back it is the port
// driver's. The reset's completion of the bus finds nothing the driver still
// holds; the two queued behind it were never the driver's, and run after it
// in turn, each handed back once.
TEST(HwResetBus, HandsTheResetRequestBackAndLeavesTheQueuedOnesToRunAfter) {
    ResetWorld w;

    ASSERT_TRUE(w.queue.done_);
    EXPECT_EQ(w.running.srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(w.reset.srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(w.s.Port().FlushDmaCount(), 1u);
    std::vector<const host::Notification*> completions;
    size_t nextRequests = 0;
    for (const host::Notification& n : w.s.Port().Notifications()) {
        if (n.type == NextRequest) ++nextRequests;
        if (n.type == RequestComplete && n.srb != &w.running.srb) completions.push_back(&n);
    }
    ASSERT_EQ(completions.size(), 3u) << "the reset request and the two behind it, once each";
    EXPECT_EQ(completions[0]->srb, &w.reset.srb);
    EXPECT_EQ(completions[0]->srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_FALSE(completions[0]->fromCompleteRequest) << "handed back by its own RequestComplete";
    EXPECT_EQ(completions[1]->srb, &w.a.srb);
    EXPECT_EQ(completions[2]->srb, &w.b.srb);
    for (size_t i = 1; i < completions.size(); ++i) EXPECT_FALSE(completions[i]->fromCompleteRequest);
    EXPECT_EQ(nextRequests, 4u) << "one for each request and one for the reset";
    // The bus saw RST.
    EXPECT_EQ(w.s.Machine().Checks().ResetPulses().size(), 2u) << "the probe's and this one";
    EXPECT_TRUE(w.s.Port().Contract().Clean());
}

TEST(HwResetBus, ReadsTheResetRegisterOnlyWhenTheInterruptIsUp) {
    DriverScenario s(ScriptedMachine({}));
    // Starts the recording afresh, so the writes and reads counted below belong to this one reset.
    s.Events().Restart();

    // The RST just pulsed raised the controller's interrupt request.
    ASSERT_TRUE(s.Port().ResetBus(0));
    EXPECT_EQ(s.Events().Writes(REG_INITIATOR_COMMAND), (std::vector<uint8_t>{ICR_ASSERT_RST, ICR_NONE}));
    EXPECT_EQ(s.Events().Reads(REG_RESET_INTERRUPT), 1u);
}

TEST(HwInterrupt, ClaimsEveryInterruptWithoutTouchingTheAdapter) {
    DriverScenario s(ScriptedMachine({}));
    s.Events().Restart();
    EXPECT_EQ(HwInterrupt(s.Port().AdapterRecord().data()), TRUE);
    EXPECT_TRUE(s.Events().Link().empty());
}

}  // namespace
}  // namespace orvane::test
