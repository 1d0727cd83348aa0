// Adapter discovery on the simulated machine: where the probe looks, what it
// finds, the link mode each port kind lands in, and what the port driver is
// told.
#include <gtest/gtest.h>

#include "controller/controller.h"
#include "link/link.h"
#include "tests/engine/driver_scenario.h"

namespace orvane::test {
namespace {

using sim::PortConfig;
using sim::PortKind;

// Each base tried costs a 1.28 s settle; the one that answers 0.64 s more.
constexpr uint64_t kSettlePerBaseUs = 1'280'000;
constexpr uint64_t kSettleWhenFoundUs = 640'000;
constexpr uint32_t kSettleStallUs = 4;

struct ProbeCase {
    const char* name;
    std::vector<PortConfig> ports;
    bool found;
    ULONG linkBase;
    std::vector<uint16_t> basesTried;
};

const ProbeCase kProbeCases[] = {
    {"At378", {{0x378, PortKind::Epp, true}}, true, 0x378, {0x378}},
    {"At278BehindAnEmptyPort",
     {{0x378, PortKind::Epp, false}, {0x278, PortKind::Epp, true}},
     true,
     0x278,
     {0x378, 0x278}},
    {"At3BC", {{0x3BC, PortKind::Ps2, true}}, true, 0x3BC, {0x378, 0x278, 0x3BC}},
    {"Nowhere", {{0x378, PortKind::Epp, false}}, false, 0, {0x378, 0x278, 0x3BC}},
    // Two adapters: the probe stops at the first it meets.
    {"TwoAdaptersThe378First",
     {{0x278, PortKind::Epp, true}, {0x378, PortKind::Spp, true}},
     true,
     0x378,
     {0x378}},
    {"TwoAdaptersBehindAnEmptyPort",
     {{0x378, PortKind::Epp, false}, {0x3BC, PortKind::Ps2, true}, {0x278, PortKind::Split, true}},
     true,
     0x278,
     {0x378, 0x278}},
};

// Every access the machine counted at one parallel port's registers.
uint64_t AccessesAt(sim::Machine& m, uint16_t base) {
    uint64_t n = 0;
    for (uint16_t offset = 0; offset < 5; ++offset)
        for (size_t kind = 0; kind < static_cast<size_t>(sim::AccessKind::KindCount); ++kind)
            n += m.Counters().Get(static_cast<uint16_t>(base + offset),
                                  static_cast<sim::AccessKind>(kind));
    return n;
}

// With a second adapter in the machine, the driver works the first one
// only: after the probe, nothing reaches the other's port, through the bus
// scan, requests and a bus reset.
TEST(TwoAdapters, TheOtherAdapterIsNeverTouchedAfterTheProbe) {
    sim::MachineConfig config;
    config.ports = {{0x378, PortKind::Epp, true}, {0x278, PortKind::Epp, true}};
    config.targets[0] = sim::DeviceConfig{.kind = sim::DeviceKind::Disk,
                                          .timing = sim::DefaultTiming(sim::DeviceKind::Disk)};
    DriverScenario s(config);
    ASSERT_EQ(s.Adapter().LinkBase, 0x378u);
    EXPECT_EQ(AccessesAt(s.Machine(), 0x278), 0u) << "the probe found 0x378 first";

    host::ClassHelpers helpers = s.Helpers();
    EXPECT_TRUE(helpers.TestUnitReady(0).Ok());
    const host::ReadResult read = helpers.Read(0, 0, 2, 512);
    EXPECT_TRUE(read.command.Ok());
    helpers.ResetBus();
    EXPECT_EQ(AccessesAt(s.Machine(), 0x278), 0u);
}

class Probe : public testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, TriesTheBasesInOrder) {
    const ProbeCase& c = GetParam();
    sim::MachineConfig config;
    config.ports = c.ports;
    DriverScenario s(config);

    EXPECT_EQ(s.Port().FindAdapterResult(),
              std::optional<ULONG>(c.found ? SP_RETURN_FOUND : SP_RETURN_NOT_FOUND));
    EXPECT_EQ(s.Port().AgainValue(), FALSE);
    EXPECT_EQ(s.Port().AdapterReady(), c.found);
    EXPECT_EQ(s.Adapter().LinkBase, c.linkBase);
    EXPECT_EQ(s.Events().basesWritten, c.basesTried);
    // Found or not, the system hears what the port driver said.
    ASSERT_TRUE(s.Port().InitializeStatus().has_value());
    EXPECT_EQ(s.Port().DriverEntryStatus(), s.Port().InitializeStatus());
    EXPECT_EQ(*s.Port().DriverEntryStatus() == STATUS_SUCCESS, c.found);
    // The probe's settles, in the 4 us stalls it is made of.
    const uint64_t expectedUs =
        kSettlePerBaseUs * c.basesTried.size() + (c.found ? kSettleWhenFoundUs : 0);
    EXPECT_EQ(s.Stalls(kSettleStallUs) * kSettleStallUs, expectedUs);
    if (!c.found) {
        EXPECT_TRUE(s.Port().ClaimedRanges().empty());
        EXPECT_EQ(s.Adapter().LinkMode, LINK_NIBBLE);
        EXPECT_EQ(s.Adapter().EppActive, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Probe, testing::ValuesIn(kProbeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A reset pulse at every base tried, the adapter's included.
TEST(ProbeResets, EveryBaseTriedGetsAResetPulse) {
    sim::MachineConfig config;
    config.ports = {{0x378, PortKind::Epp, false}, {0x278, PortKind::Spp, true}};
    DriverScenario s(config);
    std::vector<uint8_t> writes = s.Events().Writes(REG_INITIATOR_COMMAND);
    // Only the adapter decodes register writes: its own pulse.
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[0], ICR_ASSERT_RST);
    EXPECT_EQ(writes[1], ICR_NONE);
    EXPECT_EQ(s.Machine().Checks().ResetPulses().size(), 1u);
}

struct LinkModeCase {
    const char* name;
    PortKind kind;
    const char* options;
    UCHAR linkMode;
};

const LinkModeCase kLinkModeCases[] = {
    {"Spp", PortKind::Spp, nullptr, LINK_NIBBLE},
    {"Split", PortKind::Split, nullptr, LINK_SPLIT},
    {"Ps2", PortKind::Ps2, nullptr, LINK_BYTE},
    {"Epp", PortKind::Epp, nullptr, LINK_EPP},
    {"EppWithoutEpp", PortKind::Epp, "/z8", LINK_BYTE},
    {"EppWithoutEppOrSplit", PortKind::Epp, "/zC", LINK_BYTE},
    {"EppWithoutByteOrSplit", PortKind::Epp, "/z6", LINK_EPP},
    {"Ps2WithoutByte", PortKind::Ps2, "/z2", LINK_NIBBLE},
    {"SplitWithoutSplit", PortKind::Split, "/z4", LINK_NIBBLE},
    {"EppWithAllSkipped", PortKind::Epp, "/zE", LINK_NIBBLE},
};

class LinkModeOfPort : public testing::TestWithParam<LinkModeCase> {};

TEST_P(LinkModeOfPort, IsTheFastestThatPassesAndIsNotSkipped) {
    const LinkModeCase& c = GetParam();
    sim::MachineConfig config;
    config.ports = {{0x378, c.kind, true}};
    DriverScenario s(config, c.options ? std::optional<std::string>(c.options) : std::nullopt);

    EXPECT_EQ(s.Adapter().LinkMode, c.linkMode);
    EXPECT_EQ(s.Adapter().EppActive, c.linkMode == LINK_EPP ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, LinkModeOfPort, testing::ValuesIn(kLinkModeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One EPP echo read in the hundred goes wrong: EPP is not taken, and the
// next mode down is.
class EchoFault : public testing::TestWithParam<int> {};

TEST_P(EchoFault, OneBadReadInAHundredLosesTheMode) {
    const int badRead = GetParam();
    int eppReads = 0;
    ReadFault fault = [&](uint16_t port, uint8_t value) {
        if (port != 0x378 + LPT_EPP_DATA) return value;
        return ++eppReads == badRead ? static_cast<uint8_t>(value ^ 0x01) : value;
    };
    sim::MachineConfig config;
    config.ports = {{0x378, PortKind::Epp, true}};
    DriverScenario s(config, std::nullopt, fault);

    EXPECT_EQ(s.Adapter().LinkMode, badRead <= 100 ? LINK_BYTE : LINK_EPP);
    EXPECT_EQ(eppReads, std::min(badRead, 100));
}

// The first, a middle and the last echo read; and none of them (read 101
// never comes).
INSTANTIATE_TEST_SUITE_P(Reads, EchoFault, testing::Values(1, 50, 100, 101));

// With every faster mode skipped, detection reads nothing at all.
TEST(LinkModeSkip, AllSkippedMakesNoEchoRead) {
    sim::MachineConfig config;
    config.ports = {{0x378, PortKind::Epp, true}};
    DriverScenario s(config, "/zE");
    for (const sim::LinkEvent& e : s.Events().Link()) {
        EXPECT_NE(e.kind, sim::LinkEventKind::EppAddress);
        if (e.kind == sim::LinkEventKind::Address) {
            EXPECT_NE(e.value, LINK_ADDR_READ_SPLIT + REG_INITIATOR_COMMAND);
            EXPECT_NE(e.value, LINK_ADDR_READ_BYTE + REG_INITIATOR_COMMAND);
            EXPECT_NE(e.value, LINK_ADDR_EPP);
        }
    }
}

TEST(Configuration, ReportsAPolledAdapterOnOneBus) {
    sim::MachineConfig config;
    config.ports = {{0x278, PortKind::Ps2, true}};
    DriverScenario s(config, "/i5/zE");

    ASSERT_EQ(s.Port().ClaimedRanges().size(), 1u);
    EXPECT_EQ(s.Port().ClaimedRanges()[0].start, 0x388u);
    EXPECT_EQ(s.Port().ClaimedRanges()[0].length, 3u);
    EXPECT_FALSE(s.Port().ClaimedRanges()[0].inMemory);
    const PORT_CONFIGURATION_INFORMATION_EARLIER* c = s.Port().Configuration();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->DmaChannel, SP_UNINITIALIZED_VALUE);
    EXPECT_EQ(c->DmaWidth, Width8Bits);
    EXPECT_EQ(c->DmaPort, 0u);
    EXPECT_EQ(c->ScatterGather, FALSE);
    EXPECT_EQ(c->Master, FALSE);
    EXPECT_EQ(c->Dma32BitAddresses, FALSE);
    EXPECT_EQ(c->DemandMode, TRUE);
    EXPECT_EQ(c->NumberOfBuses, 1);
    EXPECT_EQ(c->InitiatorBusId[0], 5);
    EXPECT_EQ(c->MaximumTransferLength, 65536u);
    EXPECT_EQ(c->NumberOfPhysicalBreaks, 1u);
    EXPECT_EQ(c->InterruptMode, Latched);
    EXPECT_EQ(s.Adapter().LinkBase, 0x278u);
    EXPECT_EQ(s.Adapter().LinkMode, LINK_NIBBLE);
    EXPECT_EQ(s.Adapter().BlockSize, 512u);
    EXPECT_EQ(s.Port().DriverEntryStatus(), std::optional<NTSTATUS>(STATUS_SUCCESS));
#if ORVANE_EARLIER_INTERFACE
    EXPECT_NE(s.Port().EarlierConfiguration(), nullptr);
#else
    EXPECT_NE(s.Port().CurrentConfiguration(), nullptr);
#endif
}

}  // namespace
}  // namespace orvane::test
