// Single-register access across the port: exact access sequences with the
// settling pauses, the decodes, save and restore, interrupt masking.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "link/link.h"
#include "platform/hosted/port_bus.h"
#include "tests/support/scripted_port.h"

namespace orvane::test {
namespace {

// Checks the register access functions by comparing the full log of port reads, writes, pauses and
// interrupt masking with a sequence written out by hand. LinkWriteRegister and LinkReadRegister
// are covered as whole accesses, with port state saved first and restored last under one mask. The
// split, byte and EPP cycles are called directly, and their logs hold neither masking nor save and
// restore, so that framing belongs to the caller. Answers are queued per port and must be in place
// before the call that reads them.
constexpr uint16_t kBase = 0x378;
constexpr uint16_t kData = kBase + LPT_DATA;
constexpr uint16_t kStatus = kBase + LPT_STATUS;
constexpr uint16_t kControl = kBase + LPT_CONTROL;
constexpr uint16_t kEppAddress = kBase + LPT_EPP_ADDRESS;
constexpr uint16_t kEppData = kBase + LPT_EPP_DATA;

// Pulses control bit 1 while bit 2 stays set. In every sequence here the address byte is already
// on the data port when this starts.
std::vector<Access> AddressStrobe() {
    return {Out(kControl, 0x04), Out(kControl, 0x06), Out(kControl, 0x04)};
}

// Joins the parts in the order given, so an expected log can be written as save, address, strobe,
// cycle and restore.
std::vector<Access> Concat(std::initializer_list<std::vector<Access>> parts) {
    std::vector<Access> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(LinkRegisterAccess, WriteRegisterRunsTheWriteCycleInsideSaveAndRestore) {
    ScriptedPort port;
    // These two answers are consumed by the save step. The data byte returns unchanged in the last
    // write, while control 0x04 comes back as 0x0C because the restore sets bit 3.
    port.Queue(kData, {0x5A});
    port.Queue(kControl, {0x04});

    LinkWriteRegister(kBase, 1, 0xA5);

    // The low three bits of address byte 0x11 select register 1. The value 0xA5 is on the data
    // port before control bit 0 rises and stays there until after it falls, with a pause on each
    // side.
    const auto expected = Concat({
        {Mask(), In(kData, 0x5A), In(kControl, 0x04), Out(kControl, 0x04)},
        {Out(kData, 0x11), Pause()},
        AddressStrobe(),
        {Pause(), Out(kData, 0xA5), Pause(), Out(kControl, 0x05), Pause(), Out(kControl, 0x04),
         Pause()},
        {Out(kControl, 0x0C), Out(kData, 0x5A), Unmask()},
    });
    EXPECT_EQ(port.Log(), expected);
}

TEST(LinkRegisterAccess, ReadRegisterRunsTheNibbleCycleWithPausesAfterEveryStep) {
    ScriptedPort port;
    port.Queue(kData, {0x00});
    port.Queue(kControl, {0x0C});
    // Two status answers are needed, since a nibble read fetches the register in two halves, low
    // half first.
    port.Queue(kStatus, NibbleStatus(0x3C));

    EXPECT_EQ(LinkReadRegister(kBase, 5), 0x3C);

    const auto halves = NibbleStatus(0x3C);
    // Control stays at 0x05 across both status reads; writing 0x58 to the data port is what
    // switches from the low half to the high half.
    const auto expected = Concat({
        {Mask(), In(kData, 0x00), In(kControl, 0x0C), Out(kControl, 0x04)},
        {Out(kData, 0x1D), Pause()},
        AddressStrobe(),
        {Pause(), Out(kControl, 0x05), Pause(), In(kStatus, halves[0]), Pause(), Out(kData, 0x58),
         Pause(), In(kStatus, halves[1]), Pause(), Out(kControl, 0x04), Pause()},
        {Out(kControl, 0x0C), Out(kData, 0x00), Unmask()},
    });
    EXPECT_EQ(port.Log(), expected);
}

TEST(LinkRegisterAccess, EachAccessIsMaskedWholeAndNeverNested) {
    ScriptedPort port;

    LinkWriteRegister(kBase, 2, 0x21);
    (void)LinkReadRegister(kBase, 4);
    LinkWriteRegister(kBase, 3, 0x01);

    EXPECT_TRUE(port.EveryPortAccessMasked());
    EXPECT_EQ(port.totals().violations, 0u);
    // Collects only the mask operations. Three calls must give three Mask and Unmask pairs; a
    // nested mask would show up as two Masks in a row.
    std::vector<Op> frame;
    for (const auto& a : port.Log()) {
        if (a.op == Op::Mask || a.op == Op::Unmask) frame.push_back(a.op);
    }
    EXPECT_EQ(frame, (std::vector<Op>{Op::Mask, Op::Unmask, Op::Mask, Op::Unmask, Op::Mask,
                                      Op::Unmask}));
    // The masking state must also be released after the last access, not merely logged as
    // released.
    EXPECT_FALSE(hosted::InterruptsMasked());
}

// Bits 4-7 of each status byte carry one half of the value, with bit 7 inverted.
struct NibbleCase {
    uint8_t lowHalfStatus;
    uint8_t highHalfStatus;
    uint8_t value;
};

class LinkNibbleDecode : public testing::TestWithParam<NibbleCase> {};

TEST_P(LinkNibbleDecode, StatusHalvesGiveTheRegisterValue) {
    ScriptedPort port;
    port.Queue(kStatus, {GetParam().lowHalfStatus, GetParam().highHalfStatus});
    EXPECT_EQ(LinkReadRegister(kBase, 0), GetParam().value);
}

// For 0x90 and 0x20, the upper bits 9 and 2 become 1 and A once their top bit is flipped, giving
// 0xA1. Swapped halves would give 0x1A.
INSTANTIATE_TEST_SUITE_P(Table, LinkNibbleDecode,
                         testing::Values(NibbleCase{0x00, 0x00, 0x88}, NibbleCase{0x80, 0x80, 0x00},
                                         NibbleCase{0x70, 0xF0, 0x7F},
                                         // The halves must not be swapped.
                                         NibbleCase{0x90, 0x20, 0xA1}));

// Status bits 3-7 become value bits 0-4 and control bits 1-3 become bits 5-7. Unlike the nibble
// decode, nothing is inverted.
struct SplitCase {
    uint8_t status;
    uint8_t control;
    uint8_t value;
};

class LinkSplitDecode : public testing::TestWithParam<SplitCase> {};

TEST_P(LinkSplitDecode, StatusAndControlLinesGiveTheRegisterValue) {
    ScriptedPort port;
    port.Queue(kStatus, {GetParam().status});
    port.Queue(kControl, {GetParam().control});
    EXPECT_EQ(LinkSplitReadCycle(kBase, 2), GetParam().value);
}

// For 0x78 and 0x04, status shifted right by 3 gives 0x0F and control shifted left by 4 gives
// 0x40, together 0x4F.
INSTANTIATE_TEST_SUITE_P(Table, LinkSplitDecode,
                         testing::Values(SplitCase{0x78, 0x04, 0x4F}, SplitCase{0xF8, 0x0E, 0xFF},
                                         SplitCase{0x08, 0x00, 0x01},
                                         // Control bits 0 and 4-7 do not reach the value.
                                         SplitCase{0x07, 0xF1, 0x00}));

struct ReadCycleCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    std::string name;
    // Callables, because the table is built before any port exists: script has to run on the
    // test's own port, and read only after it.
    std::function<uint8_t()> read;
    std::function<void(ScriptedPort&)> script;
    std::vector<Access> expected;
    uint8_t value;
};

class LinkReadCycle : public testing::TestWithParam<ReadCycleCase> {};

TEST_P(LinkReadCycle, RunsItsExactAccessSequence) {
    ScriptedPort port;
    GetParam().script(port);
    EXPECT_EQ(GetParam().read(), GetParam().value);
    EXPECT_EQ(port.Log(), GetParam().expected);
}

// The byte cycle sets control bit 5 (0xA4) before raising bit 0 (0xA5), so the data port is
// already turned to input when the device is asked for its byte. The final 0x04 clears both bits.
INSTANTIATE_TEST_SUITE_P(
    Table, LinkReadCycle,
    testing::Values(
        ReadCycleCase{"Split",
                      [] { return LinkSplitReadCycle(kBase, 3); },
                      [](ScriptedPort& p) {
                          // Status and control are queued separately but fetched by one 16-bit
                          // read at the status port: status is the low byte and control the high
                          // byte, hence 0x0478.
                          p.Queue(kStatus, {0x78});
                          p.Queue(kControl, {0x04});
                      },
                      Concat({{Out(kData, 0x5B)},
                              AddressStrobe(),
                              {Out(kControl, 0x05), Pause(), InWord(kStatus, 0x0478),
                               Out(kControl, 0x04)}}),
                      0x4F},
        ReadCycleCase{"Byte",
                      [] { return LinkByteReadCycle(kBase, 6); },
                      [](ScriptedPort& p) { p.Queue(kData, {0xC3}); },
                      Concat({{Out(kData, 0x8E)},
                              AddressStrobe(),
                              {Out(kControl, 0xA4), Out(kControl, 0xA5), Pause(), In(kData, 0xC3),
                               Out(kControl, 0x04)}}),
                      0xC3},
        // Every bit-5 change reads the control port and writes back the
        // same value with only bit 5 changed.
        ReadCycleCase{"Epp",
                      [] { return LinkEppReadCycle(kBase, 1); },
                      [](ScriptedPort& p) {
                          // One answer for each of the five control reads. Bits 6 and 7 of 0xE4
                          // survive into 0xC4, and 0xFF becomes 0xDF, so a cycle that wrote a
                          // fixed value instead would fail. Bit 5 is clear for the address writes
                          // and set only around the EPP data read.
                          p.Queue(kControl, {0xE4, 0x24, 0x04, 0x24, 0xFF});
                          p.Queue(kEppData, {0x96});
                      },
                      Concat({{In(kControl, 0xE4), Out(kControl, 0xC4), Out(kData, 0x20)},
                              AddressStrobe(),
                              {In(kControl, 0x24), Out(kControl, 0x04), Out(kEppAddress, 0x01),
                               In(kControl, 0x04), Out(kControl, 0x24), In(kEppData, 0x96),
                               In(kControl, 0x24), Out(kControl, 0x04), In(kControl, 0xFF),
                               Out(kControl, 0xDF), Out(kControl, 0xE4), Out(kControl, 0xE0),
                               Out(kControl, 0xE4)}}),
                      0x96}),
    [](const auto& info) { return info.param.name; });

// restoredControl is control with bit 3 set: 0xE4 becomes 0xEC, while 0x0C already has the bit and
// stays the same.
struct SaveCase {
    uint8_t data;
    uint8_t control;
    uint8_t restoredControl;
};

class LinkSaveRestore : public testing::TestWithParam<SaveCase> {};

TEST_P(LinkSaveRestore, PutsControlBackWithNSelectInThenData) {
    ScriptedPort port;
    port.Queue(kData, {GetParam().data});
    port.Queue(kControl, {GetParam().control});

    // Saving is not a pure read: after reading both ports it writes 0x04 to control, so each save
    // needs its matching restore.
    const LINK_PORT_STATE saved = LinkSavePort(kBase);
    LinkRestorePort(kBase, saved);

    EXPECT_EQ(port.Log(), (std::vector<Access>{In(kData, GetParam().data),
                                               In(kControl, GetParam().control),
                                               Out(kControl, 0x04),
                                               Out(kControl, GetParam().restoredControl),
                                               Out(kData, GetParam().data)}));
}

INSTANTIATE_TEST_SUITE_P(Table, LinkSaveRestore,
                         testing::Values(SaveCase{0x5A, 0x04, 0x0C}, SaveCase{0x00, 0x0C, 0x0C},
                                         SaveCase{0xFF, 0xE4, 0xEC}));

struct PollCase {
    uint8_t status;
    bool ready;
};

class LinkPoll : public testing::TestWithParam<PollCase> {};

TEST_P(LinkPoll, ReadyIsTheNAckLine) {
    ScriptedPort port;
    port.Queue(kStatus, {GetParam().status});
    // Preset to the wrong answer, so a poll that left the flag unwritten would fail.
    BOOLEAN ready = !GetParam().ready;
    EXPECT_EQ(LinkPollStatus(kBase, &ready), GetParam().status);
    EXPECT_EQ(ready != 0, GetParam().ready);
    // The returned byte and the ready flag must come from the same single read; a second read
    // could see a different line state.
    EXPECT_EQ(port.Log(), (std::vector<Access>{In(kStatus, GetParam().status)}));
}

// Bit 6 alone decides: 0x40 is ready with every other bit clear, and 0xBF is not ready with every
// other bit set.
INSTANTIATE_TEST_SUITE_P(Table, LinkPoll,
                         testing::Values(PollCase{0x40, true}, PollCase{0x7F, true},
                                         PollCase{0xBF, false}, PollCase{0x00, false}));

}  // namespace
}  // namespace orvane::test
