// Link mode detection: the echo test's order, the mode-skip flags, the
// 100-read bound, the masked expected value of register 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "controller/controller.h"
#include "link/link.h"
#include "link/mode_detection.h"
#include "tests/support/scripted_port.h"

namespace orvane::test {
namespace {

// Feeds scripted port answers to DetectLinkMode and UpdateEppActive, then checks the mode
// returned, the adapter's state and the read cycles spent. Each test scripts its port before the
// call, because the functions under test take the adapter and no port object. Cycles are recovered
// afterwards from the log of data port writes. Together the tables pin the order EPP, byte, split,
// with nibble as a result that is never itself echo-tested.
constexpr uint16_t kBase = 0x278;
constexpr uint16_t kData = kBase + LPT_DATA;
constexpr uint16_t kStatus = kBase + LPT_STATUS;
constexpr uint16_t kControl = kBase + LPT_CONTROL;
constexpr uint16_t kEppData = kBase + LPT_EPP_DATA;

struct Cycles {
    size_t epp = 0;
    size_t byte = 0;
    size_t split = 0;
    friend bool operator==(const Cycles&, const Cycles&) = default;
    // GoogleTest uses this to print the three counts when a comparison fails, instead of dumping
    // raw bytes.
    friend std::ostream& operator<<(std::ostream& out, const Cycles& c) {
        return out << "{epp " << c.epp << ", byte " << c.byte << ", split " << c.split << "}";
    }
};

// Read cycles of a register, told apart by the address byte each one latches.
Cycles CountCycles(const ScriptedPort& port, uint8_t reg) {
    // Only writes to the data port at kBase are counted, so a test on another base has to do its
    // own counting.
    const auto written = port.Written(kData);
    auto count = [&](uint8_t address) {
        return static_cast<size_t>(std::count(written.begin(), written.end(), address));
    };
    // The EPP address byte is the same for every register, so reg is added for the byte and split
    // cycles only.
    return {count(LINK_ADDR_EPP), count(static_cast<uint8_t>(LINK_ADDR_READ_BYTE + reg)),
            count(static_cast<uint8_t>(LINK_ADDR_READ_SPLIT + reg))};
}

// A port on which every read method echoes 0x00.
void EchoZeroInEveryMode(ScriptedPort& port) {
    port.SetDefault(kEppData, {0x00});
    port.SetDefault(kData, {0x00});
    port.SetDefault(kStatus, {0x07});   // status bits 3-7 clear
    port.SetDefault(kControl, {0xF1});  // control bits 1-3 clear
}

// Value-initialization zeroes TargetFlags, so no mode is skipped unless a test sets a flag.
// LinkMode starts as nibble, which lets a stored EPP, byte or split result show up as a change.
HW_DEVICE_EXTENSION AdapterAt(uint16_t base) {
    HW_DEVICE_EXTENSION adapter{};
    adapter.LinkBase = base;
    adapter.LinkMode = LINK_NIBBLE;
    return adapter;
}

struct FlagsCase {
    // target0 goes into TargetFlags[0] and others into every remaining word, so a row can show
    // which word the detection obeys.
    ULONG target0;
    ULONG others;
    UCHAR mode;
    Cycles cycles;
    UCHAR eppActive;
};

class DetectLinkModeFlags : public testing::TestWithParam<FlagsCase> {};

TEST_P(DetectLinkModeFlags, TakesTheFastestModeTarget0Allows) {
    ScriptedPort port;
    EchoZeroInEveryMode(port);
    HW_DEVICE_EXTENSION adapter = AdapterAt(kBase);
    adapter.TargetFlags[0] = GetParam().target0;
    for (int target = 1; target < TARGET_FLAG_WORDS; ++target) {
        adapter.TargetFlags[target] = GetParam().others;
    }

    EXPECT_EQ(DetectLinkMode(&adapter, REG_INITIATOR_COMMAND, 0x00), GetParam().mode);
    EXPECT_EQ(adapter.LinkMode, GetParam().mode);
    // Must follow DetectLinkMode, since the active flag is derived from the LinkMode that call has
    // just stored.
    EXPECT_EQ(UpdateEppActive(&adapter), GetParam().eppActive);
    EXPECT_EQ(adapter.EppActive, GetParam().eppActive);
    EXPECT_EQ(CountCycles(port, REG_INITIATOR_COMMAND), GetParam().cycles);
    // With all three tested modes flagged off, nibble is chosen without touching the port, and
    // UpdateEppActive adds no access either.
    if (GetParam().cycles == Cycles{}) EXPECT_TRUE(port.Log().empty());
}

// Each row rules out one more mode and the next one in order takes over. A passing mode costs
// exactly 100 cycles and ends the search, so the later counts stay 0.
INSTANTIATE_TEST_SUITE_P(
    Table, DetectLinkModeFlags,
    testing::Values(FlagsCase{0x00, 0x00, LINK_EPP, {100, 0, 0}, 1},
                    FlagsCase{TF_NO_EPP_LINK, 0x00, LINK_BYTE, {0, 100, 0}, 0},
                    FlagsCase{TF_NO_EPP_LINK | TF_NO_BYTE_LINK, 0x00, LINK_SPLIT, {0, 0, 100}, 0},
                    FlagsCase{TF_NO_EPP_LINK | TF_NO_BYTE_LINK | TF_NO_SPLIT_LINK, 0x00,
                              LINK_NIBBLE, {0, 0, 0}, 0},
                    // Only target 0's word carries the mode-skip bits.
                    FlagsCase{0x00, TF_OPTION_BITS, LINK_EPP, {100, 0, 0}, 1}));

struct EchoCase {
    size_t goodReads;  // EPP reads that echo before the first wrong one
    UCHAR mode;
    Cycles cycles;
};

class DetectLinkModeEcho : public testing::TestWithParam<EchoCase> {};

TEST_P(DetectLinkModeEcho, OneWrongReadFailsTheMode) {
    ScriptedPort port;
    EchoZeroInEveryMode(port);
    // The good answers are used up first, then the single 0x01, and after that reads fall back to
    // the default 0x00. Only the position of the wrong answer differs between rows.
    port.QueueRepeated(kEppData, {0x00}, GetParam().goodReads);
    port.Queue(kEppData, {0x01});
    HW_DEVICE_EXTENSION adapter = AdapterAt(kBase);

    EXPECT_EQ(DetectLinkMode(&adapter, REG_INITIATOR_COMMAND, 0x00), GetParam().mode);
    EXPECT_EQ(CountCycles(port, REG_INITIATOR_COMMAND), GetParam().cycles);
}

// With 99 good reads the 100th returns 0x01, so EPP fails after 100 cycles and byte mode needs 100
// more. With 100 good reads the wrong answer is still queued when EPP passes, which proves there
// is no 101st read.
INSTANTIATE_TEST_SUITE_P(Table, DetectLinkModeEcho,
                         testing::Values(EchoCase{0, LINK_BYTE, {1, 100, 0}},
                                         EchoCase{99, LINK_BYTE, {100, 100, 0}},
                                         EchoCase{100, LINK_EPP, {100, 0, 0}}));

// expected is what the caller passes in, before any masking; answer is the raw byte every EPP read
// returns.
struct ExpectedCase {
    UCHAR reg;
    UCHAR expected;
    UCHAR answer;
    bool passes;
};

class DetectLinkModeExpected : public testing::TestWithParam<ExpectedCase> {};

// Register 1 reads arbitration status in bits 5 and 6: they are cleared from
// the expected value only, never from the value read.
TEST_P(DetectLinkModeExpected, ComparesTheWholeReadAgainstTheMaskedExpectation) {
    ScriptedPort port;
    port.SetDefault(kEppData, {GetParam().answer});
    HW_DEVICE_EXTENSION adapter = AdapterAt(kBase);
    // With byte and split ruled out, a failed EPP test ends in nibble, so the return value alone
    // tells pass from fail.
    adapter.TargetFlags[0] = TF_NO_BYTE_LINK | TF_NO_SPLIT_LINK;

    EXPECT_EQ(DetectLinkMode(&adapter, GetParam().reg, GetParam().expected),
              GetParam().passes ? LINK_EPP : LINK_NIBBLE);
}

// For register 1, 0x60 is masked to 0x00, so an answer of 0x60 fails and 0x00 passes; 0xFF becomes
// 0x9F. Register 2 has no mask, so the same 0x60 must come back unchanged.
INSTANTIATE_TEST_SUITE_P(Table, DetectLinkModeExpected,
                         testing::Values(ExpectedCase{1, 0x60, 0x60, false},
                                         ExpectedCase{1, 0x60, 0x00, true},
                                         ExpectedCase{1, 0xFF, 0x9F, true},
                                         ExpectedCase{2, 0x60, 0x60, true},
                                         ExpectedCase{2, 0x60, 0x00, false}));

// At 0x3BC the EPP registers would be the display adapter's 0x3BF and 0x3C0:
// the test there starts with the byte mode and touches neither port, even on
// a port that would echo in every mode.
TEST(DetectLinkMode, NeverTriesEppAt3BC) {
    constexpr uint16_t kBase3BC = 0x3BC;
    ScriptedPort port;
    // Scripted by hand because EchoZeroInEveryMode is tied to the ports at kBase.
    port.SetDefault(kBase3BC + LPT_DATA, {0x00});
    port.SetDefault(kBase3BC + LPT_STATUS, {0x07});
    port.SetDefault(kBase3BC + LPT_CONTROL, {0xF1});
    port.SetDefault(kBase3BC + LPT_EPP_DATA, {0x00});
    HW_DEVICE_EXTENSION adapter = AdapterAt(kBase3BC);

    EXPECT_EQ(DetectLinkMode(&adapter, REG_INITIATOR_COMMAND, 0x00), LINK_BYTE);
    EXPECT_EQ(UpdateEppActive(&adapter), 0);
    EXPECT_TRUE(port.PortAccesses(kBase3BC + LPT_EPP_ADDRESS).empty());
    EXPECT_TRUE(port.PortAccesses(kBase3BC + LPT_EPP_DATA).empty());
    const auto written = port.Written(kBase3BC + LPT_DATA);
    EXPECT_EQ(std::count(written.begin(), written.end(), LINK_ADDR_EPP), 0);
    EXPECT_EQ(std::count(written.begin(), written.end(),
                         static_cast<uint8_t>(LINK_ADDR_READ_BYTE + REG_INITIATOR_COMMAND)),
              LINK_ECHO_READS);
}

TEST(DetectLinkMode, NothingPassingLeavesLinkModeAsItWas) {
    ScriptedPort port;  // every port floats: nothing echoes 0x00
    HW_DEVICE_EXTENSION adapter = AdapterAt(kBase);
    // Differs from the nibble that AdapterAt sets, so a silent fall back to nibble would be
    // noticed.
    adapter.LinkMode = LINK_BYTE;

    // When split is allowed and fails, the result is 0; nibble is returned only where the split
    // flag rules that mode out.
    EXPECT_EQ(DetectLinkMode(&adapter, REG_INITIATOR_COMMAND, 0x00), 0);
    EXPECT_EQ(adapter.LinkMode, LINK_BYTE);
    // One cycle per mode: the first wrong read ends that mode's test at once.
    EXPECT_EQ(CountCycles(port, REG_INITIATOR_COMMAND), (Cycles{1, 1, 1}));
}

TEST(UpdateEppActive, IsSetOnlyForTheEppMode) {
    const std::pair<UCHAR, UCHAR> rows[] = {
        {LINK_NIBBLE, 0}, {LINK_SPLIT, 0}, {LINK_BYTE, 0}, {LINK_EPP, 1}};
    for (const auto& [mode, active] : rows) {
        HW_DEVICE_EXTENSION adapter = AdapterAt(kBase);
        adapter.LinkMode = mode;
        // Starts from the opposite value, so the check below passes only if the call really writes
        // the field.
        adapter.EppActive = static_cast<UCHAR>(!active);
        // The cast prints the mode as a number; a UCHAR would be streamed as a character.
        EXPECT_EQ(UpdateEppActive(&adapter), active) << "mode " << int(mode);
        EXPECT_EQ(adapter.EppActive, active) << "mode " << int(mode);
    }
}

}  // namespace
}  // namespace orvane::test
