// The controller as the 5380 is, where a more forgiving chip would let a
// driver fault pass: each row a short sequence a driver could make, and the
// register values the real chip shows after it.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "fixtures.h"
#include "observed_path.h"
#include "port_hand.h"

namespace orvane::sim::testing {
namespace {

constexpr int kTarget = 1;

struct ChipCase {
    const char* name;
    // Makes the sequence and returns what the initiator reads after it.
    std::function<std::vector<uint8_t>(Machine&, PortHand&)> sequence;
    std::vector<uint8_t> shows;
};

void PrintTo(const ChipCase& c, std::ostream* os) { *os << c.name; }

// Arbitration won, then the selection steps with this phase in the target
// command register: the data lines and the bus lines once the target has
// had time to answer.
std::vector<uint8_t> SelectWithTargetCommand(Machine& m, PortHand& hand, uint8_t phase) {
    hand.Arbitrate(7);
    hand.WriteRegister(3, phase);
    hand.WriteRegister(0, static_cast<uint8_t>((1u << kTarget) | 0x80));
    hand.WriteRegister(1, 0x0D);  // data, SEL, BSY
    m.Stall(5);
    hand.WriteRegister(2, 0x00);  // arbitration over: the chip's own drive of the id ends
    hand.WriteRegister(1, 0x05);  // data, SEL
    m.Stall(50);
    return {hand.ReadRegister(0), hand.ReadRegister(4)};
}

// Connected to the target, which holds BSY a while and then drops off the
// bus, with this mode written while it is still there.
void LoseBsyUnder(Machine& m, PortHand& hand, uint8_t mode) {
    hand.Arbitrate(7);
    hand.Select(kTarget, 7);  // leaves the initiator command at 0x01: data bus asserted
    hand.WriteRegister(2, mode);
    m.Advance(400'000);
}

const ChipCase kChipCases[] = {
    // For contrast: phase 0 in the target command register, as on the free
    // bus; the ids go out and the target answers with BSY (bus status: BSY,
    // SEL and the parity line of 0x82).
    {"selection with the target command register at 0",
     [](Machine& m, PortHand& h) { return SelectWithTargetCommand(m, h, 0); },
     {0x82, 0x43}},
    // Left over from a message-in phase: the bus phase (0) does not match
    // it, so ASSERT DATA BUS drives nothing and nobody sees a selection.
    {"selection with the target command register left at message in",
     [](Machine& m, PortHand& h) { return SelectWithTargetCommand(m, h, 7); },
     {0x00, 0x02}},
    // I/O set in the target command register keeps the chip off the lines
    // whatever the phase.
    {"selection with the target command register at data in",
     [](Machine& m, PortHand& h) { return SelectWithTargetCommand(m, h, 1); },
     {0x00, 0x02}},
    // Monitor Busy: the busy error with its interrupt, DMA mode dropped, and
    // every signal of the initiator command register off the bus.
    {"loss of BSY with Monitor Busy",
     [](Machine& m, PortHand& h) {
         LoseBsyUnder(m, h, 0x06);
         return std::vector<uint8_t>{h.ReadRegister(1), h.ReadRegister(2), h.ReadRegister(5)};
     },
     {0x00, 0x04, 0x1C}},
    // Without it the chip does not notice: the register keeps its bits.
    {"loss of BSY without Monitor Busy",
     [](Machine& m, PortHand& h) {
         LoseBsyUnder(m, h, 0x02);
         return std::vector<uint8_t>{h.ReadRegister(1), h.ReadRegister(2), h.ReadRegister(5)};
     },
     {0x01, 0x02, 0x08}},
    // RST clears the busy error with every other latch; the interrupt it
    // raises is the one thing set.
    {"RST after a busy error",
     [](Machine& m, PortHand& h) {
         LoseBsyUnder(m, h, 0x06);
         h.WriteRegister(1, 0x80);
         m.Stall(30);
         h.WriteRegister(1, 0x00);
         return std::vector<uint8_t>{h.ReadRegister(1), h.ReadRegister(2), h.ReadRegister(5)};
     },
     {0x00, 0x00, 0x18}},
    // The power-on reset clears the interrupt latch: nothing was seen yet.
    {"bus and status first thing after power-on",
     [](Machine&, PortHand& h) { return std::vector<uint8_t>{h.ReadRegister(5)}; },
     {0x08}},
};

MachineConfig ChipMachine() {
    MachineConfig c = OnePort();
    c.targets[kTarget] = Scripted({Script().Answer().Wait(200'000).DropOff()});
    return c;
}

class ControllerAsTheChip : public ::testing::TestWithParam<ChipCase> {};

TEST_P(ControllerAsTheChip, ShowsWhatTheChipShows) {
    Machine m(ChipMachine());
    PortHand hand(m, kBase);
    EXPECT_EQ(GetParam().sequence(m, hand), GetParam().shows);
    EXPECT_EQ(m.Checks().Violations(), 0u) << m.Checks().Describe();
}

TEST_P(ControllerAsTheChip, SameWithAnObserver) {
    const auto& sequence = GetParam().sequence;
    ExpectSameObservedOrNot(ChipMachine(), [&](Machine& m, PortHand& h) { (void)sequence(m, h); });
}

INSTANTIATE_TEST_SUITE_P(Rows, ControllerAsTheChip, ::testing::ValuesIn(kChipCases),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

}  // namespace
}  // namespace orvane::sim::testing
