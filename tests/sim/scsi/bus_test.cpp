// Arbitration, selection and whole commands made by register accesses and
// manual handshakes, against the scripted target, the disk and a rival.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "port_hand.h"

namespace orvane::sim::testing {
namespace {

TEST(Bus, ArbitrationOnAFreeBusIsWonAndShowsOurIdOnTheDataLines) {
    Machine m(OnePort());
    PortHand hand(m, kBase);
    ASSERT_TRUE(hand.Arbitrate(7));
    EXPECT_EQ(hand.ReadRegister(0), 0x80);
    EXPECT_EQ(hand.BusStatus() & 0x40, 0x40) << "BSY asserted by the arbitrating controller";
    EXPECT_EQ(m.Checks().Violations(), 0u) << m.Checks().Describe();
}

TEST(Bus, SelectionOfAnAbsentIdTimesOut) {
    Machine m(OnePort());
    PortHand hand(m, kBase);
    hand.Arbitrate(7);
    EXPECT_FALSE(hand.Select(2, 7));
    EXPECT_EQ(hand.BusStatus(), 0x00) << "bus free again";
    EXPECT_EQ(m.Checks().Violations(), 0u) << m.Checks().Describe();
}

TEST(Bus, TargetThatNeverAnswersIsNeverSelected) {
    MachineConfig c = OnePort();
    c.targets[2] = Scripted({Script().Ignore()});
    Machine m(c);
    PortHand hand(m, kBase);
    hand.Arbitrate(7);
    EXPECT_FALSE(hand.Select(2, 7));
}

TEST(Bus, TestUnitReadyAfterResetReportsUnitAttentionThenGood) {
    MachineConfig c = OnePort();
    c.targets[0] = Device(DeviceKind::Disk);
    Machine m(c);
    PortHand hand(m, kBase);
    const CommandResult first = hand.Command(0, Cdb({0x00, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(first.selected);
    EXPECT_EQ(first.status, 0x02) << "UNIT ATTENTION at power on";
    EXPECT_EQ(first.messages, std::vector<uint8_t>{0x00});
    const CommandResult second = hand.Command(0, Cdb({0x00, 0, 0, 0, 0, 0}));
    EXPECT_EQ(second.status, 0x00);
    EXPECT_TRUE(second.dataIn.empty());
    EXPECT_EQ(m.TargetAt(0)->Exchanges().size(), 2u);
    EXPECT_EQ(m.TargetAt(0)->Exchanges()[1].command, Cdb({0x00, 0, 0, 0, 0, 0}));
    EXPECT_EQ(m.Checks().Violations(), 0u) << m.Checks().Describe();
}

TEST(Bus, InquiryByHandshakesReturnsTheStandardData) {
    MachineConfig c = OnePort();
    c.targets[5] = Device(DeviceKind::Scanner);
    Machine m(c);
    PortHand hand(m, kBase);
    const CommandResult r = hand.Command(5, Cdb({0x12, 0, 0, 0, 36, 0}));
    EXPECT_EQ(r.status, 0x00);
    ASSERT_EQ(r.dataIn.size(), 36u);
    EXPECT_EQ(r.dataIn[0], 0x06) << "scanner";
    EXPECT_EQ(std::string(r.dataIn.begin() + 8, r.dataIn.begin() + 14), "ORVANE");
    EXPECT_EQ(m.Checks().Violations(), 0u) << m.Checks().Describe();
}

TEST(Bus, ScriptedTargetPlaysEachConnectionsScriptThenRepeatsTheLast) {
    MachineConfig c = OnePort();
    c.targets[1] = Scripted({Script::Good(0x08), Script().Command().DataIn({1, 2, 3}).Status(0)
                                                     .Message({0x00})});
    Machine m(c);
    PortHand hand(m, kBase);
    const std::vector<uint8_t> tur = Cdb({0x00, 0, 0, 0, 0, 0});
    EXPECT_EQ(hand.Command(1, tur).status, 0x08);
    for (int i = 0; i < 2; ++i) {
        const CommandResult r = hand.Command(1, tur);
        EXPECT_EQ(r.dataIn, (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(r.status, 0x00);
    }
}

// Both initiators wait on a bus held busy and start arbitrating together
// when it frees; the higher id wins.
struct RivalCase {
    uint8_t rivalId;
    bool weWin;
};

class Rival : public ::testing::TestWithParam<RivalCase> {};

TEST_P(Rival, ArbitrationTogetherIsWonByTheHigherId) {
    MachineConfig c = OnePort();
    c.rival = RivalConfig{.id = GetParam().rivalId, .arbitrateAtNs = 0, .holdNs = 1'000'000};
    c.targets[0] = Device(DeviceKind::Disk);
    Machine m(c);
    PortHand hand(m, kBase);
    m.HoldBusBusy(100'000);
    hand.WriteRegister(3, 0);
    hand.WriteRegister(0, 0x40);
    hand.WriteRegister(2, 0x21);
    m.Advance(110'000 - m.Now());
    // The driver's test: lost-arbitration clear, and the data lines at least our id bit.
    const bool won = hand.WaitFor(1, 0x20, 0x00) && hand.ReadRegister(0) >= 0x40;
    EXPECT_EQ(won, GetParam().weWin);
    if (won) EXPECT_TRUE(hand.Select(0, 6));
    EXPECT_EQ(m.Checks().Violations(), 0u) << m.Checks().Describe();
}

INSTANTIATE_TEST_SUITE_P(Ids, Rival,
                         ::testing::Values(RivalCase{.rivalId = 7, .weWin = false},
                                           RivalCase{.rivalId = 3, .weWin = true}));

TEST(Bus, LostArbitrationIsReadWhileArbitrating) {
    MachineConfig c = OnePort();
    c.rival = RivalConfig{.id = 7, .arbitrateAtNs = 0, .holdNs = 1'000'000};
    Machine m(c);
    PortHand hand(m, kBase);
    m.HoldBusBusy(100'000);
    hand.WriteRegister(0, 0x40);
    hand.WriteRegister(2, 0x21);
    m.Advance(110'000);
    EXPECT_EQ(hand.ReadRegister(1) & 0x60, 0x60) << "arbitrating, and lost to the rival's SEL";
}

TEST(Bus, ResetDropsTargetsAndIsMeasured) {
    MachineConfig c = OnePort();
    c.targets[0] = Device(DeviceKind::Disk);
    c.targets[1] = Scripted({Script().Command().HoldBusy()});
    Machine m(c);
    PortHand hand(m, kBase);
    hand.Command(1, Cdb({0x00, 0, 0, 0, 0, 0}));  // leaves target 1 hanging on the bus
    EXPECT_EQ(hand.BusStatus() & 0x40, 0x40);
    hand.ResetBus(30);
    EXPECT_EQ(hand.BusStatus(), 0x00);
    ASSERT_EQ(m.Checks().ResetPulses().size(), 1u);
    EXPECT_GE(m.Checks().ResetPulses()[0], 30'000u);
    // The reset also cleared the controller and left its interrupt request.
    EXPECT_EQ(hand.ReadRegister(2), 0x00);
}

// The handshake in slow motion: port accesses of 1 ns and no settling
// pauses, and a target with reaction times longer than an access, so that
// each of them can be seen from the port.
TEST(ReactionTimes, ReqDropDataValidAndTheNextReqEachTakeTheirTime) {
    MachineConfig c = OnePort();
    c.ioCycleNs = 1;
    c.pauseNs = 0;
    DeviceTiming slow;
    slow.reqDropNs = 1'000;
    slow.reqAgainNs = 4'000;
    slow.dataValidNs = 2'000;
    c.targets[1] = Scripted({Script().Command(6).DataIn({0x42}).Status(0x02).Message({0x00})}, slow);
    Machine m(c);
    PortHand hand(m, kBase);
    ASSERT_TRUE(hand.Arbitrate(7));
    ASSERT_TRUE(hand.Select(1, 7));
    for (int i = 0; i < 6; ++i) {
        hand.WriteRegister(3, 2);
        hand.SendByte(0x00);
    }
    ASSERT_TRUE(hand.WaitFor(4, 0x24, 0x24));
    EXPECT_EQ(hand.ReadRegister(0), 0x42);
    hand.WriteRegister(1, 0x10);
    EXPECT_EQ(hand.BusStatus() & 0x20, 0x20) << "REQ still up just after ACK";
    m.Advance(1'500);
    EXPECT_EQ(hand.BusStatus() & 0x20, 0x00) << "REQ dropped after its reaction time";
    hand.WriteRegister(1, 0x00);
    const uint64_t ackDropped = m.Now();
    m.Advance(1'000);
    EXPECT_EQ(hand.BusStatus() & 0x20, 0x00);
    EXPECT_NE(hand.ReadRegister(0), 0x02) << "the status byte is not on the lines yet";
    m.Advance(ackDropped + 3'000 - m.Now());
    EXPECT_EQ(hand.ReadRegister(0), 0x02) << "data first";
    EXPECT_EQ(hand.BusStatus() & 0x20, 0x00) << "REQ once the data is valid";
    m.Advance(ackDropped + 5'000 - m.Now());
    EXPECT_EQ(hand.BusStatus() & 0x7C, 0x6C) << "status phase, REQ";
    EXPECT_EQ(m.Checks().Violations(), 0u) << m.Checks().Describe();
}

TEST(ReactionTimes, AckReleasedBeforeTheTargetDropsReqIsABreach) {
    MachineConfig c = OnePort();
    c.ioCycleNs = 1;
    c.pauseNs = 0;
    c.targets[1] = Scripted({Script().Command(6).DataIn({0x42}).Status(0x00).Message({0x00})});
    Machine m(c);
    PortHand hand(m, kBase);
    ASSERT_TRUE(hand.Arbitrate(7));
    ASSERT_TRUE(hand.Select(1, 7));
    for (int i = 0; i < 6; ++i) {
        hand.WriteRegister(3, 2);
        hand.SendByte(0x00);
    }
    ASSERT_TRUE(hand.WaitFor(4, 0x24, 0x24));
    hand.ReadRegister(0);
    hand.WriteRegister(1, 0x10);
    hand.WriteRegister(1, 0x00);  // some 20 ns later: within the target's 100 ns
    EXPECT_EQ(m.Checks().Count(CheckKind::AckReleasedBeforeReqDrop), 1u);
    EXPECT_TRUE(m.Checks().NoneExcept(CheckKind::AckReleasedBeforeReqDrop)) << m.Checks().Describe();
}

// The data lines read between the last CDB byte and the data byte's REQ,
// then the byte acknowledged with no read after its REQ: the initiator took
// what the lines showed before the byte was valid.
TEST(ReactionTimes, DataReadBeforeItIsValidIsABreach) {
    for (bool readAgain : {false, true}) {
        SCOPED_TRACE(readAgain ? "read again after REQ" : "read only before");
        MachineConfig c = OnePort();
        c.ioCycleNs = 1;
        c.pauseNs = 0;
        c.targets[1] = Scripted({Script().Command(6).DataIn({0x42}).Status(0x00).Message({0x00})});
        Machine m(c);
        PortHand hand(m, kBase);
        ASSERT_TRUE(hand.Arbitrate(7));
        ASSERT_TRUE(hand.Select(1, 7));
        for (int i = 0; i < 6; ++i) {
            hand.WriteRegister(3, 2);
            hand.SendByte(0x00);
        }
        EXPECT_NE(hand.ReadRegister(0), 0x42) << "too early: the byte is not on the lines";
        ASSERT_TRUE(hand.WaitFor(4, 0x24, 0x24));
        if (readAgain) EXPECT_EQ(hand.ReadRegister(0), 0x42);
        hand.WriteRegister(1, 0x10);
        ASSERT_TRUE(hand.WaitFor(4, 0x20, 0x00));
        hand.WriteRegister(1, 0x00);
        EXPECT_EQ(m.Checks().Count(CheckKind::DataTakenBeforeValid), readAgain ? 0u : 1u);
        EXPECT_TRUE(m.Checks().NoneExcept(CheckKind::DataTakenBeforeValid)) << m.Checks().Describe();
    }
}

// A seeded jitter stretches every reaction time: the same exchange, no rule
// broken by an initiator that waits for each line, a longer run once the
// stretch outlasts a register read, and the same run again for the same seed.
TEST(ReactionTimes, JitterIsSeededAndChangesNothingButTime) {
    const auto run = [](uint64_t jitterNs, uint64_t seed) {
        MachineConfig c = OnePort();
        c.targets[0] = Device(DeviceKind::Disk);
        c.targets[0].timing.jitterNs = jitterNs;
        c.targets[0].timing.jitterSeed = seed;
        Machine m(c);
        PortHand hand(m, kBase);
        hand.Command(0, Cdb({0x00, 0, 0, 0, 0, 0}));  // the power-on UNIT ATTENTION
        const uint64_t start = m.Now();
        const CommandResult r = hand.Command(0, Cdb({0x12, 0, 0, 0, 36, 0}));
        EXPECT_EQ(m.Checks().Violations(), 0u) << m.Checks().Describe();
        return std::pair{r.dataIn, m.Now() - start};
    };
    const auto [plain, plainNs] = run(0, 0);
    const auto [jittered, jitteredNs] = run(40'000, 1);
    const auto [again, againNs] = run(40'000, 1);
    const auto [other, otherNs] = run(40'000, 2);
    ASSERT_EQ(plain.size(), 36u);
    EXPECT_EQ(jittered, plain);
    EXPECT_EQ(other, plain);
    EXPECT_GT(jitteredNs, plainNs);
    EXPECT_EQ(againNs, jitteredNs);
    EXPECT_NE(otherNs, jitteredNs);
}

}  // namespace
}  // namespace orvane::sim::testing
