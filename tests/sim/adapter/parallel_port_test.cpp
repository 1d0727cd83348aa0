// The parallel port as the common chips are, where a more forgiving port
// would let a driver fault pass: each row a short sequence a driver could
// make, and what the port shows after it (register values, and for the
// EPP time-out the virtual time its cycle took).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "fixtures.h"
#include "observed_path.h"
#include "port_hand.h"

namespace orvane::sim::testing {
namespace {

constexpr uint8_t kStatus = 1;
constexpr uint8_t kControl = 2;
constexpr uint8_t kEppAddress = 3;
constexpr uint8_t kEppData = 4;

// Control values: the EPP states the port runs cycles in, and the same with
// nStrobe held by the software.
constexpr uint8_t kEppWrite = 0x04;
constexpr uint8_t kEppRead = 0x24;
constexpr uint8_t kStrobeHeld = 0x01;

struct PortCase {
    const char* name;
    PortKind kind;
    // Makes the sequence (masked, the port saved) and returns what it shows.
    std::function<std::vector<uint64_t>(Machine&, PortHand&)> sequence;
    std::vector<uint64_t> shows;
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

// The target command register holds 0xA5; the link is in EPP mode with the
// EPP address on it.
void EppOnTargetCommand(PortHand& h) {
    h.WriteCycle(3, 0xA5);
    h.Address(0x20);
    h.Out(kEppAddress, 3);
}

// An EPP data read that no device answers: the adapter is not in EPP mode.
void UnansweredRead(PortHand& h) {
    h.Out(kControl, kEppRead);
    h.In(kEppData);
    h.Out(kControl, kEppWrite);
}

// The virtual time one access takes.
uint64_t Timed(Machine& m, const std::function<void()>& access) {
    const uint64_t before = m.Now();
    access();
    return m.Now() - before;
}

const PortCase kPortCases[] = {
    // The flag stays through reads and a write of 0; a status write with
    // bit 0 set clears it (idle status 0x3E, the flag bit 0).
    {"status reads after an unanswered EPP cycle", PortKind::Epp,
     [](Machine&, PortHand& h) {
         UnansweredRead(h);
         std::vector<uint64_t> seen{h.In(kStatus), h.In(kStatus)};
         h.Out(kStatus, 0x00);
         seen.push_back(h.In(kStatus));
         h.Out(kStatus, 0x01);
         seen.push_back(h.In(kStatus));
         return seen;
     },
     {0x3F, 0x3F, 0x3F, 0x3E}},
    // With nStrobe held no EPP cycle runs: the read floats, nothing times
    // out, and in the EPP state the register reads as it is.
    {"EPP read with nStrobe held", PortKind::Epp,
     [](Machine&, PortHand& h) {
         EppOnTargetCommand(h);
         h.Out(kControl, kEppRead | kStrobeHeld);
         std::vector<uint64_t> seen{h.In(kEppData), h.In(kStatus)};
         h.Out(kControl, kEppRead);
         seen.push_back(h.In(kEppData));
         h.Out(kControl, kEppWrite);
         return seen;
     },
     {0xFF, 0x3E, 0xA5}},
    // Nor does a write reach the adapter: the register keeps its value.
    {"EPP write with nStrobe held", PortKind::Epp,
     [](Machine&, PortHand& h) {
         EppOnTargetCommand(h);
         h.Out(kControl, kEppWrite | kStrobeHeld);
         h.Out(kEppData, 0x5A);
         h.Out(kControl, kEppRead);
         std::vector<uint64_t> seen{h.In(kEppData), h.In(kStatus)};
         h.Out(kControl, kEppWrite);
         return seen;
     },
     {0xA5, 0x3E}},
    // The port waits out its time-out for a device that never answers;
    // an answered cycle is one access.
    {"EPP cycle nobody answers", PortKind::Epp,
     [](Machine& m, PortHand& h) {
         h.Out(kControl, kEppRead);
         const uint64_t unanswered = Timed(m, [&] { h.In(kEppData); });
         h.Out(kControl, kEppWrite);
         const uint64_t unansweredWrite = Timed(m, [&] { h.Out(kEppAddress, 3); });
         h.Address(0x20);
         const uint64_t answered = Timed(m, [&] { h.Out(kEppAddress, 3); });
         return std::vector<uint64_t>{unanswered, unansweredWrite, answered};
     },
     {10'000, 10'000, 1'000}},
    // Bits 6 and 7 have no latch and read 1, whatever was written there.
    {"control read back", PortKind::Spp,
     [](Machine&, PortHand& h) {
         h.Out(kControl, 0x04);
         std::vector<uint64_t> seen{h.In(kControl)};
         // Read-modify-writes of bit 5, as a driver turns the data lines.
         h.Out(kControl, static_cast<uint8_t>(h.In(kControl) | 0x20));
         seen.push_back(h.In(kControl));
         h.Out(kControl, static_cast<uint8_t>(h.In(kControl) & ~0x20));
         seen.push_back(h.In(kControl));
         h.Out(kControl, 0x24);
         seen.push_back(h.In(kControl));
         return seen;
     },
     {0xC4, 0xE4, 0xC4, 0xE4}},
    // The same with the adapter pulling bits 1-3 in a split read of 0xA5.
    {"control read back during a split read", PortKind::Split,
     [](Machine&, PortHand& h) {
         h.WriteCycle(3, 0xA5);
         h.Address(0x58 + 3);
         h.Out(kControl, 0x05);
         std::vector<uint64_t> seen{h.In(kControl)};
         h.Out(kControl, 0x04);
         return seen;
     },
     {0xCB}},
};

MachineConfig PortMachine(PortKind kind) { return OnePort(kind); }

// The sequence in a masked, saved frame, as a driver's register cycles have it.
std::vector<uint64_t> Framed(Machine& m, PortHand& hand, const PortCase& c) {
    hand.Mask();
    const PortHand::Saved saved = hand.Save();
    std::vector<uint64_t> seen = c.sequence(m, hand);
    hand.Restore(saved);
    hand.Unmask();
    return seen;
}

class PortAsThePort : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortAsThePort, ShowsWhatThePortShows) {
    const PortCase& c = GetParam();
    Machine m(PortMachine(c.kind));
    PortHand hand(m, kBase);
    EXPECT_EQ(Framed(m, hand, c), c.shows);
    EXPECT_EQ(m.Checks().Violations(), 0u) << m.Checks().Describe();
}

TEST_P(PortAsThePort, SameWithAnObserver) {
    const PortCase& c = GetParam();
    ExpectSameObservedOrNot(PortMachine(c.kind),
                            [&](Machine& m, PortHand& h) { (void)Framed(m, h, c); });
}

INSTANTIATE_TEST_SUITE_P(Rows, PortAsThePort, ::testing::ValuesIn(kPortCases),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

}  // namespace
}  // namespace orvane::sim::testing
