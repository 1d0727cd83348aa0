// The worst cases, at full count: the REQ wait, the block-ready wait and the
// watchdog. Host times are printed, never asserted.
#include <gtest/gtest.h>

#include <iostream>
#include <numeric>

#include "controller/controller.h"
#include "engine/phase_engine.h"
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
const std::vector<uint8_t> kReadBuffer1024 = {0x3C, 0x02, 0, 0, 0, 0, 0, 0x04, 0x00, 0};

void PrintHostTime(const char* what, DriverScenario& s) {
    std::cout << "[ host    ] " << what << ": "
              << std::chrono::duration<double>(s.LastRunHostTime()).count() << " s host, "
              << s.LastRunNs() / 1e9 << " s virtual\n";
}

void ExpectRequestTimeoutLogged(DriverScenario& s, const host::Request& request) {
    const auto log = s.RunLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].errorCode, uint32_t{SP_REQUEST_TIMEOUT});
    EXPECT_EQ(log[0].uniqueId, AdapterRecordAddress(s));
    EXPECT_EQ(log[0].srb, &request.srb);
    EXPECT_EQ(log[0].targetId, request.srb.TargetId);
}

// The target takes half the CDB and leaves: the command phase's wait for the
// next REQ polls 10,000,001 times, logs, and the decode then finds the bus free.
TEST(FullCount, RequestWaitRunsOutAndLogsTheAdapter) {
    DriverScenario s(ScriptedMachine({Script().Answer().Command(3).DropOff()}));
    host::Request request;
    FillExecute(request, kScriptedId, kTestUnitReady);

    ASSERT_EQ(s.Run(request, false), host::RequestState::Completed);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_UNEXPECTED_BUS_FREE);
    ExpectRequestTimeoutLogged(s, request);
    // The 10,000,001 polls: one 10 us stall after each.
    EXPECT_EQ(s.Stalls(10), 10'000'001u);
    PrintHostTime("REQ wait time-out", s);
}

// The same wait, in a request a class driver gave 10 s: it outlives its
// time-out, so once HwStartIo returns the port driver resets the bus, as the
// system's does; the next request, to another target, goes through.
TEST(FullCount, ARequestThatOutlivesItsTimeOutIsFollowedByABusReset) {
    constexpr uint8_t kDiskId = 0;
    sim::MachineConfig config = ScriptedMachine({Script().Answer().Command(3).DropOff()});
    config.targets[kDiskId].kind = sim::DeviceKind::Disk;
    config.targets[kDiskId].sizeBytes = 1 << 20;
    DriverScenario s(config);
    ASSERT_TRUE(s.Helpers().TestUnitReady(kDiskId).Ok());
    host::Request request;
    FillExecute(request, kScriptedId, kTestUnitReady);
    request.srb.TimeOutValue = 10;
    const size_t resetsBefore = s.Machine().Checks().ResetPulses().size();

    ASSERT_EQ(s.Run(request, false), host::RequestState::Completed);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_UNEXPECTED_BUS_FREE) << "the driver's own outcome stands";
    EXPECT_EQ(s.Machine().Checks().ResetPulses().size(), resetsBefore + 1);
    const auto& recoveries = s.Port().Contract().Recoveries();
    ASSERT_EQ(recoveries.size(), 1u);
    EXPECT_EQ(recoveries[0].srb, &request.srb);
    const host::CommandResult next = s.Helpers().TestUnitReady(kDiskId);
    EXPECT_TRUE(next.Ok());
    EXPECT_TRUE(next.unitAttention.has_value()) << "the disk saw the reset";
    PrintHostTime("REQ wait past the request's time-out", s);
}

// The target sends one block of two and pauses for longer than the
// block-ready wait: the second block times out, and when the target goes on
// the data phase takes the rest after the bytes already delivered.
TEST(FullCount, BlockReadyRunsOutAndTheDataGoesOnAfterIt) {
    std::vector<uint8_t> first(512), second(512);
    std::iota(first.begin(), first.end(), uint8_t{1});
    std::iota(second.begin(), second.end(), uint8_t{101});
    DriverScenario s(ScriptedMachine({Script()
                                          .Answer()
                                          .Command()
                                          .DataIn(first)
                                          .Wait(120'000'000'000)
                                          .DataIn(second)
                                          .Status(0x00)
                                          .Message({0x00})
                                          .BusFree()}));
    std::vector<uint8_t> buffer(1024, 0xEE);
    host::Request request;
    FillExecute(request, kScriptedId, kReadBuffer1024, buffer.data(), 1024);

    ASSERT_EQ(s.Run(request, false), host::RequestState::Completed);

    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_SUCCESS);
    ExpectRequestTimeoutLogged(s, request);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 512), first);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 512, buffer.end()), second);
    PrintHostTime("block-ready time-out", s);
}

struct WatchdogCase {
    const char* name;
    BusPhase shown;  // the phase lines, without REQ, for more than 10,000,000 passes
    bool fires;
};

class Watchdog : public testing::TestWithParam<WatchdogCase> {};

// At the 10,000,001st phase pass only the command phase lets a request go on.
TEST_P(Watchdog, LooksOnceAtTheTenMillionAndFirstPass) {
    const WatchdogCase& c = GetParam();
    // 10,000,001 passes of 530 us and a bus status read each: under 5,600 s.
    DriverScenario s(ScriptedMachine({Script()
                                          .Answer()
                                          .Command()
                                          .ShowPhase(c.shown)
                                          .Wait(5'600'000'000'000)
                                          .Status(0x00)
                                          .Message({0x00})
                                          .BusFree()}));
    host::Request request;
    FillExecute(request, kScriptedId, kTestUnitReady);

    ASSERT_EQ(s.Run(request, false), host::RequestState::Completed);

    if (c.fires) {
        EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_PHASE_SEQUENCE_FAILURE);
        const auto log = s.RunLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].errorCode, uint32_t{SP_PROTOCOL_ERROR});
        EXPECT_EQ(log[0].uniqueId, uint32_t{WATCHDOG_UNIQUE_ID});
        // select, command, 10,000,001 phase passes (the last ends it), complete
        EXPECT_EQ(s.Stalls(PHASE_PASS_PAUSE_US), 10'000'004u);
    } else {
        EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_SUCCESS);
        EXPECT_TRUE(s.RunLog().empty());
        EXPECT_GT(s.Stalls(PHASE_PASS_PAUSE_US), 10'000'004u);
    }
    PrintHostTime(c.name, s);
}

INSTANTIATE_TEST_SUITE_P(Table, Watchdog,
                         testing::Values(WatchdogCase{"DataInFires", BusPhase::DataIn, true},
                                         WatchdogCase{"BsyOnlyFires", BusPhase::DataOut, true},
                                         WatchdogCase{"CommandGoesOn", BusPhase::Command, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::test
