// The adapter probe: bases in order with a reset pulse at each, the
// signature, the interrupt clear, and the masked, saved hand-over to link
// mode detection.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "controller/controller.h"
#include "controller/primitives.h"
#include "controller/probe.h"
#include "link/link.h"
#include "tests/support/fake_port_services.h"
#include "tests/support/scripted_controller.h"

namespace orvane::test {
namespace {

// The order in which the probe tries the bases; the expected logs depend on it.
constexpr uint16_t kBases[] = {0x378, 0x278, 0x3BC};

// Nothing answers at a base: every register reads as the floating lines give it.
void NoAdapterAt(ScriptedController& bus, uint16_t base) {
    for (uint8_t reg = 0; reg < 8; ++reg) bus.At(base).SetDefault(reg, 0xFF);
}

// The accesses expected at each base tried: 0x80 written and read back, 0x00 written to end the
// pulse, then the interrupt check. The read-back of 0 suits a base with an adapter; for a floating
// base the caller replaces it.
std::vector<RegisterAccess> ResetPulse(uint16_t base, uint8_t interruptCheck) {
    return {RegWrite(base, REG_INITIATOR_COMMAND, 0x80), RegRead(base, REG_INITIATOR_COMMAND, 0),
            RegWrite(base, REG_INITIATOR_COMMAND, 0x00),
            RegRead(base, REG_BUS_AND_STATUS, interruptCheck)};
}

// The link fields start as the Nowhere case must find them afterwards. The rest is zero, so no
// target flag keeps a link mode from being tried.
HW_DEVICE_EXTENSION Defaults() {
    HW_DEVICE_EXTENSION adapter{};
    adapter.LinkMode = LINK_NIBBLE;
    adapter.EppActive = 0;
    return adapter;
}

// The settling time is 1,280,000 us for each base that fails and 1,920,000 us for the one that
// answers. At278 is therefore 1,280,000 + 1,920,000 = 3,200,000, and Nowhere is 3 x 1,280,000 =
// 3,840,000.
struct ProbeCase {
    std::string name;
    std::optional<uint16_t> adapterAt;
    std::vector<uint16_t> basesTried;
    uint64_t stallMicroseconds;  // of settling, after each reset and at the base found
};

class Probe : public testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, TriesTheBasesInOrderWithAResetPulseAtEach) {
    const auto& c = GetParam();
    ScriptedController bus({0x378, 0x278, 0x3BC});
    for (uint16_t base : kBases) {
        // An empty optional is unequal to every base, so with no adapter all three bases float.
        // The base left out keeps the script's default of 0x00, which passes the signature.
        if (base != c.adapterAt) NoAdapterAt(bus, base);
    }
    FakeErrorLog().clear();
    HW_DEVICE_EXTENSION adapter = Defaults();

    EXPECT_EQ(ProbeAdapter(&adapter), c.adapterAt.has_value());
    // A failed probe must leave LinkBase at 0, not at the last base it tried.
    EXPECT_EQ(adapter.LinkBase, c.adapterAt.value_or(0));

    std::vector<RegisterAccess> expected;
    for (uint16_t base : c.basesTried) {
        if (base == c.adapterAt) {
            auto pulse = ResetPulse(base, 0x00);
            expected.insert(expected.end(), pulse.begin(), pulse.end());
            // A passing signature reads all eight registers in order, including those whose value
            // is not checked.
            for (uint8_t reg = 0; reg < 8; ++reg) expected.push_back(RegRead(base, reg, 0x00));
        } else {
            // 0xFF has the interrupt bit set: the reset-interrupt register is
            // read, then the signature fails at register 0.
            auto pulse = ResetPulse(base, 0xFF);
            // Entry 1 is the read-back of the initiator command register, which floats high like
            // the rest.
            pulse[1].value = 0xFF;
            expected.insert(expected.end(), pulse.begin(), pulse.end());
            expected.push_back(RegRead(base, REG_RESET_INTERRUPT, 0xFF));
            expected.push_back(RegRead(base, REG_DATA, 0xFF));
        }
    }
    EXPECT_EQ(bus.RegisterLog(), expected);

    // Bases after the one that answered are never touched.
    for (uint16_t base : kBases) {
        // Only bases missing from the case's list are checked here. For At378 these are 0x278 and
        // 0x3BC, with the five ports from each base up.
        if (std::find(c.basesTried.begin(), c.basesTried.end(), base) != c.basesTried.end()) continue;
        for (uint16_t port = base; port < base + 5; ++port) EXPECT_TRUE(bus.PortAccesses(port).empty());
    }
    // The settling stalls of 4 us, and at each base tried the reset hold.
    const uint64_t tried = c.basesTried.size();
    EXPECT_EQ(bus.totals().stallMicroseconds, c.stallMicroseconds + tried * RESET_HOLD_STALL_US);
    // Dividing by 4 turns the settling time into stalls, and each reset hold is one stall more.
    // At378 gives 1,920,000 / 4 + 1 = 480,001.
    EXPECT_EQ(bus.totals().stalls, c.stallMicroseconds / 4 + tried);
    EXPECT_EQ(bus.totals().violations, 0u);
    EXPECT_TRUE(FakeErrorLog().empty());
    // With an adapter found, link mode detection may change both fields, and ProbeHandOver checks
    // the outcome. Without one they have to stay as they were.
    if (!c.adapterAt) {
        EXPECT_EQ(adapter.LinkMode, LINK_NIBBLE);
        EXPECT_EQ(adapter.EppActive, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Probe,
    testing::Values(ProbeCase{"At378", 0x378, {0x378}, 1'920'000},
                    ProbeCase{"At278", 0x278, {0x378, 0x278}, 3'200'000},
                    ProbeCase{"At3BC", 0x3BC, {0x378, 0x278, 0x3BC}, 4'480'000},
                    ProbeCase{"Nowhere", std::nullopt, {0x378, 0x278, 0x3BC}, 3'840'000}),
    [](const auto& info) { return info.param.name; });

// The interrupt bit is 0x10. 0xEF sets every bit but that one, so a probe that merely tested for a
// nonzero value would fail this row.
TEST(ProbeInterruptClear, ReadsResetInterruptOnlyWhenTheInterruptBitIsSet) {
    const struct {
        uint8_t busAndStatus;
        bool cleared;
    } rows[] = {{0x10, true}, {0xFF, true}, {0xEF, false}, {0x00, false}};
    for (const auto& row : rows) {
        ScriptedController bus({0x378});
        // Queued once, so the check after the reset pulse takes the value and the signature's own
        // read of this register gets the default again.
        bus.At(0x378).Queue(REG_BUS_AND_STATUS, {row.busAndStatus});
        HW_DEVICE_EXTENSION adapter = Defaults();

        EXPECT_TRUE(ProbeAdapter(&adapter));

        const auto& log = bus.RegisterLog();
        ASSERT_GE(log.size(), 5u);
        // Entries 0 to 2 are the reset pulse and entry 3 is the check, so entry 4 shows which way
        // the probe went.
        EXPECT_EQ(log[3], RegRead(0x378, REG_BUS_AND_STATUS, row.busAndStatus));
        // The signature's own reads start with register 0 right after the check.
        EXPECT_EQ(log[4].reg, row.cleared ? REG_RESET_INTERRUPT : REG_DATA)
            << "bus and status 0x" << std::hex << int(row.busAndStatus);
        // The signature reads this register once in its sweep of all eight. Clearing the interrupt
        // adds a second read.
        EXPECT_EQ(bus.ReadsOf(0x378, REG_RESET_INTERRUPT), row.cleared ? 2u : 1u);
    }
}

// The flags of target 0 that limit detection, the link it must settle on, and the number of EPP
// address writes made on the way.
struct HandOverCase {
    std::string name;
    ULONG target0Flags;
    UCHAR mode;
    UCHAR eppActive;
    size_t eppCycles;
};

class ProbeHandOver : public testing::TestWithParam<HandOverCase> {};

// Detection runs raw read cycles of register 1 inside one masked stretch
// with the port saved at its start and restored at its end.
TEST_P(ProbeHandOver, DetectsTheLinkModeInOneMaskedSavedStretch) {
    constexpr uint16_t base = 0x278;
    ScriptedController bus({base});  // 0x378 floats: no adapter there
    bus.SetDefault(base + LPT_DATA, {0x3A});
    bus.SetDefault(base + LPT_CONTROL, {0x04});
    bus.SetDefault(base + LPT_EPP_DATA, {0x00});  // the echo of register 1 after the reset
    HW_DEVICE_EXTENSION adapter = Defaults();
    adapter.TargetFlags[0] = GetParam().target0Flags;

    EXPECT_TRUE(ProbeAdapter(&adapter));
    EXPECT_EQ(adapter.LinkMode, GetParam().mode);
    EXPECT_EQ(adapter.EppActive, GetParam().eppActive);

    const auto& log = bus.Log();
    // The search runs backwards to the last stall, and base() of a reverse iterator points just
    // past it. The slice therefore begins right after the final settling stall. A stall made
    // during detection would move its start, and the check for a leading Mask() would fail.
    const auto lastStall = std::find_if(log.rbegin(), log.rend(),
                                        [](const Access& a) { return a.op == Op::Stall; });
    const std::vector<Access> handOver(lastStall.base(), log.end());
    // One mask, three accesses that save the port, two that restore it and the unmask make 7. With
    // fewer, the two slices compared below would overlap.
    ASSERT_GE(handOver.size(), 7u);
    EXPECT_EQ(handOver.front(), Mask());
    EXPECT_EQ(std::vector<Access>(handOver.begin() + 1, handOver.begin() + 4),
              (std::vector<Access>{In(base + LPT_DATA, 0x3A), In(base + LPT_CONTROL, 0x04),
                                   Out(base + LPT_CONTROL, 0x04)}));
    // Control is written before data. It gets 0x0C, the saved 0x04 with bit 0x08 added, while data
    // gets back exactly the 0x3A read at the start.
    EXPECT_EQ(std::vector<Access>(handOver.end() - 3, handOver.end()),
              (std::vector<Access>{Out(base + LPT_CONTROL, 0x0C), Out(base + LPT_DATA, 0x3A),
                                   Unmask()}));
    EXPECT_EQ(std::count(handOver.begin(), handOver.end(), Mask()), 1);
    EXPECT_EQ(std::count(handOver.begin(), handOver.end(), Unmask()), 1);
    // Unmask() is let through because it ends the stretch and may be logged as no longer masked.
    EXPECT_TRUE(std::all_of(handOver.begin(), handOver.end(), [](const Access& a) {
        return a.masked || a.op == Op::Unmask;
    }));
    const auto eppAddresses = bus.Written(base + LPT_EPP_ADDRESS);
    // Each EPP cycle first writes the register's number to the address port, so the writes count
    // the cycles: 100 when EPP is tried, none when the flag skips it.
    EXPECT_EQ(eppAddresses, std::vector<uint8_t>(GetParam().eppCycles, REG_INITIATOR_COMMAND));
    EXPECT_EQ(bus.totals().violations, 0u);
}

// With all three flags set, no faster link is tried and nibble mode remains as the fallback.
INSTANTIATE_TEST_SUITE_P(
    Table, ProbeHandOver,
    testing::Values(HandOverCase{"Epp", 0x00, LINK_EPP, 1, 100},
                    HandOverCase{"AllSkipped", TF_NO_EPP_LINK | TF_NO_BYTE_LINK | TF_NO_SPLIT_LINK,
                                 LINK_NIBBLE, 0, 0}),
    [](const auto& info) { return info.param.name; });

// Eight register values and how far the check gets with them. A failure at register n costs n + 1
// reads, as the failing register is itself read.
struct SignatureCase {
    std::string name;
    std::array<uint8_t, 8> registers;
    bool passes;
    size_t reads;
};

class Signature : public testing::TestWithParam<SignatureCase> {};

TEST_P(Signature, ChecksRegisters0236AndStopsAtTheFirstFailure) {
    ScriptedController bus({0x378});
    for (uint8_t reg = 0; reg < 8; ++reg) bus.At(0x378).SetDefault(reg, GetParam().registers[reg]);
    HW_DEVICE_EXTENSION adapter = Defaults();
    // The signature check is called directly here, without the probe that would otherwise set the
    // base.
    adapter.LinkBase = 0x378;

    EXPECT_EQ(CheckRegisterSignature(&adapter), GetParam().passes);

    std::vector<RegisterAccess> expected;
    for (uint8_t reg = 0; reg < GetParam().reads; ++reg) {
        expected.push_back(RegRead(0x378, reg, GetParam().registers[reg]));
    }
    EXPECT_EQ(bus.RegisterLog(), expected);
}

// UncheckedOnesAnything puts 0xFF in registers 1, 4, 5 and 7 and still passes after 8 reads. Each
// failing row spoils one checked register: a bad register 6 is found at the seventh read, and
// register 7 is then left alone.
INSTANTIATE_TEST_SUITE_P(
    Table, Signature,
    testing::Values(SignatureCase{"AllZero", {0, 0, 0, 0, 0, 0, 0, 0}, true, 8},
                    SignatureCase{"UncheckedOnesAnything", {0, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0xFF}, true, 8},
                    SignatureCase{"Register0", {0x01, 0, 0, 0, 0, 0, 0, 0}, false, 1},
                    SignatureCase{"Register2", {0, 0, 0x21, 0, 0, 0, 0, 0}, false, 3},
                    SignatureCase{"Register3", {0, 0, 0, 0x80, 0, 0, 0, 0}, false, 4},
                    SignatureCase{"Register6", {0, 0, 0, 0, 0, 0, 0x10, 0}, false, 7}),
    [](const auto& info) { return info.param.name; });

// The delay grows by 160 us per count: 3 gives 120 stalls, 480 us in all, and 0 returns without a
// stall.
TEST(SettleDelay, IsCountTimesFortyStallsOfFourMicroseconds) {
    for (ULONG count : {0u, 1u, 3u}) {
        ScriptedPort bus;
        SettleDelay(count);
        EXPECT_EQ(bus.Only(Op::Stall), std::vector<Access>(count * 40, Stall(4))) << count;
    }
}

}  // namespace
}  // namespace orvane::test
