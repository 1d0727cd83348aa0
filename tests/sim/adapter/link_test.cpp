// Controller registers through every link cycle on every port kind, and what
// the wires give when a kind cannot do the cycle.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "port_hand.h"

namespace orvane::sim::testing {
namespace {

struct CycleCase {
    PortKind kind;
    ReadCycle cycle;
    uint8_t expected;  // target command register written with 0xA5, read back
};

// The value 0xA5 in register 3 (target command), read by each cycle. A port
// that cannot read its control lines back gives control 0x05's bits 1-3 as
// the top of a split read; one that cannot reverse its data lines gives the
// address byte it drives; one with no EPP registers floats them at 0xFF.
const CycleCase kCycleCases[] = {
    {PortKind::Spp, ReadCycle::Nibble, 0xA5},   {PortKind::Spp, ReadCycle::Split, 0x45},
    {PortKind::Spp, ReadCycle::Byte, 0x8B},     {PortKind::Spp, ReadCycle::Epp, 0xFF},
    {PortKind::Split, ReadCycle::Nibble, 0xA5}, {PortKind::Split, ReadCycle::Split, 0xA5},
    {PortKind::Split, ReadCycle::Byte, 0x8B},   {PortKind::Split, ReadCycle::Epp, 0xFF},
    {PortKind::Ps2, ReadCycle::Nibble, 0xA5},   {PortKind::Ps2, ReadCycle::Split, 0x45},
    {PortKind::Ps2, ReadCycle::Byte, 0xA5},     {PortKind::Ps2, ReadCycle::Epp, 0xFF},
    {PortKind::Epp, ReadCycle::Nibble, 0xA5},   {PortKind::Epp, ReadCycle::Split, 0x45},
    {PortKind::Epp, ReadCycle::Byte, 0xA5},     {PortKind::Epp, ReadCycle::Epp, 0xA5},
};

class LinkCycles : public ::testing::TestWithParam<CycleCase> {};

TEST_P(LinkCycles, RegisterWrittenIsReadBackAsTheWiresAllow) {
    const CycleCase& c = GetParam();
    Machine m(OnePort(c.kind));
    PortHand hand(m, kBase);
    hand.WriteRegister(3, 0xA5);
    EXPECT_EQ(hand.ReadRegister(3, c.cycle), c.expected);
    // A nibble read still works after the cycle, whatever it did to the link.
    EXPECT_EQ(hand.ReadRegister(3), 0xA5);
    EXPECT_EQ(m.Checks().Violations(), 0u) << m.Checks().Describe();
}

INSTANTIATE_TEST_SUITE_P(AllKinds, LinkCycles, ::testing::ValuesIn(kCycleCases));

TEST(Link, RegisterIsReadOncePerStrobeNotPerStatusRead) {
    // Reading register 7 clears the interrupt request: the nibble cycle's
    // two status reads must not read it twice, and a second cycle sees it clear.
    Machine m(OnePort());
    PortHand hand(m, kBase);
    hand.WriteRegister(1, 0x80);
    m.Stall(30);
    hand.WriteRegister(1, 0x00);
    EXPECT_TRUE(hand.ReadRegister(5) & 0x10) << "RST on the bus sets the interrupt request";
    hand.ReadRegister(7);
    EXPECT_FALSE(hand.ReadRegister(5) & 0x10);
}

TEST(Link, IdleStatusShowsTheReadyLineOnly) {
    Machine m(OnePort(PortKind::Spp));
    PortHand hand(m, kBase);
    hand.Mask();
    EXPECT_EQ(hand.In(1), 0x3F) << "outside a DMA transfer nothing is ready";
    hand.Unmask();
}

TEST(Link, PortWithoutAdapterFloats) {
    MachineConfig c;
    c.ports.push_back(PortConfig{.base = kBase, .kind = PortKind::Spp, .adapter = false});
    Machine m(c);
    PortHand hand(m, kBase);
    hand.WriteRegister(3, 0xA5);
    EXPECT_EQ(hand.ReadRegister(3), 0xFF) << "status 0x7F twice decodes to 0xFF";
    hand.Mask();
    EXPECT_EQ(hand.In(1), 0x7F);
    EXPECT_EQ(m.InByte(0x278), 0xFF) << "no port at this base";
    hand.Unmask();
}

TEST(Link, InitiatorCommandReadsArbitrationStatusInBits5And6) {
    Machine m(OnePort());
    PortHand hand(m, kBase);
    hand.WriteRegister(0, 0x80);
    hand.WriteRegister(2, 0x01);  // arbitrate on a free bus
    m.Stall(1);
    EXPECT_EQ(hand.ReadRegister(1), 0x40);
    hand.WriteRegister(2, 0x00);
    EXPECT_EQ(hand.ReadRegister(1), 0x00);
}

TEST(Link, EppCycleWithoutEppModeTimesOut) {
    Machine m(OnePort(PortKind::Epp));
    PortHand hand(m, kBase);
    hand.Mask();
    const auto saved = hand.Save();
    hand.Out(2, 0x24);     // data lines to input, no 0x20 address phase first
    EXPECT_EQ(hand.In(4), 0xFF);
    EXPECT_EQ(hand.In(1) & 0x01, 0x01) << "time-out flag";
    hand.Out(1, 0x01);  // clears it
    EXPECT_EQ(hand.In(1) & 0x01, 0x00);
    hand.Out(2, 0x04);
    hand.Restore(saved);
    hand.Unmask();
    EXPECT_EQ(m.Checks().Violations(), 0u) << m.Checks().Describe();
}

// A deselected adapter ignores nInit (a breach) and stays in EPP mode. An
// EPP cycle tried then (a breach too) never runs: nSelectIn is one of the
// strobe lines the port drives itself only while the software leaves it
// released. Listening again, the adapter answers the next one.
TEST(Link, DeselectedAdapterIgnoresNInitAndEppCycles) {
    MachineConfig c = OnePort(PortKind::Epp);
    Machine m(c);
    PortHand hand(m, kBase);
    hand.WriteRegister(3, 0x05);
    hand.Mask();
    const auto saved = hand.Save();
    hand.Address(0x20);
    hand.Out(2, 0x08);  // nInit and nSelectIn asserted
    hand.Out(2, 0x2C);  // still deselected, data lines to input
    EXPECT_EQ(hand.In(4), 0xFF);
    EXPECT_EQ(hand.In(1) & 0x01, 0x00) << "no cycle ran, so none timed out";
    hand.Out(2, 0x04);
    hand.Out(3, 3);
    hand.Out(2, 0x24);
    EXPECT_EQ(hand.In(4), 0x05) << "still in EPP mode: the nInit was ignored";
    hand.Out(2, 0x04);
    hand.Restore(saved);
    hand.Unmask();
    EXPECT_EQ(m.Checks().Count(CheckKind::InitWhileDeselected), 1u);
    EXPECT_EQ(m.Checks().Count(CheckKind::EppWhileDeselected), 1u);
    EXPECT_EQ(m.Checks().Violations(), 2u) << m.Checks().Describe();
}

}  // namespace
}  // namespace orvane::sim::testing
