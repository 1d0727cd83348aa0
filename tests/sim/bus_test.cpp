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

}  // namespace
}  // namespace orvane::sim::testing
