// Block transfers through the adapter's read FIFO and the controller's DMA:
// the priming rule, data out, a phase change mid-block, and a slow target.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.h"
#include "port_hand.h"
#include "sim/devices/scanner.h"

namespace orvane::sim::testing {
namespace {

constexpr uint8_t kDataInPhase = 0x64;   // BSY, REQ, I/O
constexpr uint8_t kDataOutPhase = 0x60;  // BSY, REQ

// Select the target, send the CDB by hand and wait until the target asks for
// the data phase.
void Connect(PortHand& hand, int target, const std::vector<uint8_t>& cdb) {
    ASSERT_TRUE(hand.Arbitrate(7));
    ASSERT_TRUE(hand.Select(target, 7));
    for (uint8_t b : cdb) {
        ASSERT_TRUE(hand.WaitFor(4, 0x20, 0x20));
        ASSERT_EQ(hand.BusStatus() & 0x7C, 0x68) << "command phase";
        hand.WriteRegister(3, 2);
        hand.SendByte(b);
    }
    ASSERT_TRUE(hand.WaitFor(4, 0x20, 0x20));
}

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i);
    return p;
}

struct BlockCase {
    PortKind kind;
    ReadCycle cycle;
};

class DataInBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(DataInBlock, PrimedBlockArrivesWhole) {
    MachineConfig c = OnePort(GetParam().kind);
    c.targets[1] = Scripted({Script().Command(6).DataInPattern(1024).Status(0).Message({0x00})});
    Machine m(c);
    PortHand hand(m, kBase);
    Connect(hand, 1, Cdb({0x08, 0, 0, 0, 2, 0}));
    ASSERT_EQ(hand.BusStatus() & 0x7C, kDataInPhase);
    hand.StartDma(1);
    std::vector<uint8_t> data(1024);
    for (int block = 0; block < 2; ++block) {
        ASSERT_TRUE(hand.WaitReady());
        hand.BlockRead(GetParam().cycle, std::span(data).subspan(block * 512, 512), block == 0);
    }
    hand.StopDma();
    EXPECT_EQ(data, Pattern(1024));
    EXPECT_EQ(hand.ReceiveByte(), 0x00) << "status follows";
    EXPECT_EQ(m.Checks().Violations(), 0u) << m.Checks().Describe();
}

TEST_P(DataInBlock, UnprimedBlockIsOffByOneAndLeavesItsLastByteBehind) {
    std::vector<uint8_t> sent(512);
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7 + 3);
    MachineConfig c = OnePort(GetParam().kind);
    c.targets[1] = Scripted({Script().Command(6).DataIn(sent).Status(0).Message({0x00})});
    Machine m(c);
    PortHand hand(m, kBase);
    Connect(hand, 1, Cdb({0x08, 0, 0, 0, 1, 0}));
    hand.StartDma(1);
    ASSERT_TRUE(hand.WaitReady());
    std::vector<uint8_t> data(512);
    hand.BlockRead(GetParam().cycle, data, false);
    // The first strobe armed the FIFO and showed nothing; every later one
    // showed the byte before it on the bus.
    std::vector<uint8_t> shifted(512);
    shifted[0] = 0xFF;
    std::copy(sent.begin(), sent.end() - 1, shifted.begin() + 1);
    EXPECT_EQ(data, shifted);
    EXPECT_EQ(m.Checks().Violations(), 0u) << m.Checks().Describe();
    // The last byte waits in the FIFO; the strobe after it finds it empty.
    std::vector<uint8_t> rest(2);
    hand.BlockRead(ReadCycle::Nibble, rest, false);
    EXPECT_EQ(rest, (std::vector<uint8_t>{sent[511], 0xFF}));
    EXPECT_EQ(m.Checks().Count(CheckKind::LinkUnderrun), 1u);
    EXPECT_TRUE(m.Checks().NoneExcept(CheckKind::LinkUnderrun));
}

INSTANTIATE_TEST_SUITE_P(
    LinkModes, DataInBlock,
    ::testing::Values(BlockCase{PortKind::Spp, ReadCycle::Nibble},
                      BlockCase{PortKind::Split, ReadCycle::Split},
                      BlockCase{PortKind::Ps2, ReadCycle::Byte},
                      BlockCase{PortKind::Epp, ReadCycle::Epp}));

TEST(DataIn, PhaseChangeMidBlockStopsTheTransferAndUnderruns) {
    MachineConfig c = OnePort(PortKind::Epp);
    c.targets[1] = Scripted({Script().Command(6).DataInPattern(100).Status(0x02).Message({0x00})});
    Machine m(c);
    PortHand hand(m, kBase);
    Connect(hand, 1, Cdb({0x08, 0, 0, 0, 1, 0}));
    hand.StartDma(1);
    ASSERT_TRUE(hand.WaitReady());
    std::vector<uint8_t> data(512);
    hand.BlockRead(ReadCycle::Epp, data, true);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 100, Pattern(100).begin()));
    EXPECT_TRUE(std::all_of(data.begin() + 100, data.end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(m.Checks().Count(CheckKind::LinkUnderrun), 412u);
    EXPECT_TRUE(m.Checks().NoneExcept(CheckKind::LinkUnderrun));
    // The mismatch stopped DMA and raised the interrupt request; the target
    // waits in the status phase.
    EXPECT_EQ(hand.ReadRegister(5) & 0x18, 0x10);
    EXPECT_EQ(hand.BusStatus() & 0x7C, 0x6C);
    hand.StopDma();
    hand.WriteRegister(3, 3);
    EXPECT_EQ(hand.ReceiveByte(), 0x02);
}

struct WriteCase {
    PortKind kind;
    bool epp;
};

class DataOutBlock : public ::testing::TestWithParam<WriteCase> {};

TEST_P(DataOutBlock, BlocksReachTheTarget) {
    MachineConfig c = OnePort(GetParam().kind);
    c.targets[2] = Scripted({Script().Command(6).DataOut(1024).Status(0).Message({0x00})},
                            DeviceTiming{.blockLatencyNs = 50'000});
    Machine m(c);
    PortHand hand(m, kBase);
    Connect(hand, 2, Cdb({0x0A, 0, 0, 0, 2, 0}));
    ASSERT_EQ(hand.BusStatus() & 0x7C, kDataOutPhase);
    hand.StartDma(0);
    std::vector<uint8_t> data(1024);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(255 - i);
    for (int block = 0; block < 2; ++block) {
        ASSERT_TRUE(hand.WaitReady()) << "the target asks again after its block latency";
        hand.BlockWrite(GetParam().epp, std::span(data).subspan(block * 512, 512));
    }
    hand.StopDma();
    hand.WriteRegister(3, 3);
    EXPECT_EQ(hand.ReceiveByte(), 0x00);
    EXPECT_EQ(m.TargetAt(2)->Exchanges().at(0).dataOut, data);
    EXPECT_EQ(m.Checks().Violations(), 0u) << m.Checks().Describe();
}

TEST_P(DataOutBlock, BytesBeyondWhatTheTargetTakesAreLostAsOverruns) {
    MachineConfig c = OnePort(GetParam().kind);
    c.targets[2] = Scripted({Script().Command(6).DataOut(500).Status(0).Message({0x00})});
    Machine m(c);
    PortHand hand(m, kBase);
    Connect(hand, 2, Cdb({0x0A, 0, 0, 0, 1, 0}));
    hand.StartDma(0);
    ASSERT_TRUE(hand.WaitReady());
    hand.BlockWrite(GetParam().epp, Pattern(512));
    EXPECT_EQ(m.TargetAt(2)->Exchanges().at(0).dataOut, Pattern(500));
    EXPECT_EQ(m.Checks().Count(CheckKind::LinkOverrun), 12u);
    EXPECT_TRUE(m.Checks().NoneExcept(CheckKind::LinkOverrun));
}

INSTANTIATE_TEST_SUITE_P(LinkModes, DataOutBlock,
                         ::testing::Values(WriteCase{PortKind::Spp, false},
                                           WriteCase{PortKind::Epp, true}));

// The disk's block latency belongs to its medium. WRITE BUFFER moves the
// drive's RAM, so the target asks for the next byte at once at every 512-byte
// mark; WRITE keeps its pause there. A block written with no ready wait across
// such a mark (the remainder of an odd length first, then a whole block, as the
// driver writes it) is whole only when the target does not pause inside it.
struct BufferPaceCase {
    const char* name;
    std::vector<uint8_t> cdb;
    std::vector<uint32_t> pieces;  // each written after one ready wait
    bool readyAfterFirst;          // ready at the first status read after the first piece
};

class DiskPace : public ::testing::TestWithParam<BufferPaceCase> {};

TEST_P(DiskPace, BlockLatencyOnlyForTheMedium) {
    const BufferPaceCase& k = GetParam();
    MachineConfig c = OnePort(PortKind::Spp);
    c.targets[0] = Device(DeviceKind::Disk);
    ASSERT_EQ(c.targets[0].timing.blockLatencyNs, 50'000u);
    Machine m(c);
    PortHand hand(m, kBase);
    hand.Command(0, Cdb({0x00, 0, 0, 0, 0, 0}));  // the power-on UNIT ATTENTION
    Connect(hand, 0, k.cdb);
    ASSERT_EQ(hand.BusStatus() & 0x7C, kDataOutPhase);
    hand.StartDma(0);
    uint32_t total = 0;
    for (uint32_t n : k.pieces) total += n;
    std::vector<uint8_t> data(total);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    uint32_t at = 0;
    for (size_t p = 0; p < k.pieces.size(); ++p) {
        if (p == 1) {
            hand.Mask();
            EXPECT_EQ(hand.Ready(), k.readyAfterFirst);
            hand.Unmask();
        }
        ASSERT_TRUE(hand.WaitReady());
        hand.BlockWrite(false, std::span(data).subspan(at, k.pieces[p]));
        at += k.pieces[p];
    }
    hand.StopDma();
    ASSERT_TRUE(hand.WaitFor(4, 0x20, 0x20));
    hand.WriteRegister(3, 3);
    EXPECT_EQ(hand.ReceiveByte(), 0x00) << "GOOD";
    EXPECT_EQ(m.TargetAt(0)->Exchanges().back().dataOut, data);
    EXPECT_EQ(m.Checks().Violations(), 0u) << m.Checks().Describe();
}

INSTANTIATE_TEST_SUITE_P(
    Commands, DiskPace,
    ::testing::Values(
        BufferPaceCase{"WriteBufferRemainderFirst", Cdb({0x3B, 0x02, 0, 0, 0, 0, 0, 0x02, 0xBC, 0}),
                       {188, 512}, true},
        BufferPaceCase{"WriteBufferWholeBlocks", Cdb({0x3B, 0x02, 0, 0, 0, 0, 0, 0x04, 0x00, 0}),
                       {512, 512}, true},
        BufferPaceCase{"WriteMediumWholeBlocks", Cdb({0x0A, 0, 0, 0, 2, 0}), {512, 512}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The scanner gives a byte every 8 us; a block read takes one every few
// microseconds and outruns it, the paced read waits for each.
// The target drops off the bus while a data-in DMA waits for its first byte.
// Only with Monitor Busy does the chip see it: the busy error, its interrupt
// and DMA mode dropped; without it nothing changes.
struct MonitorBusyCase {
    uint8_t mode;
    uint8_t statusBits;  // busy error and interrupt in bus and status, after
    uint8_t modeAfter;
};

class MonitorBusy : public ::testing::TestWithParam<MonitorBusyCase> {};

TEST_P(MonitorBusy, LossOfBsyIsABusyErrorOnlyWhenMonitored) {
    MachineConfig c = OnePort();
    c.targets[1] = Scripted({Script().Command(6).ShowPhase(scsi::BusPhase::DataIn).Wait(300'000).DropOff()});
    Machine m(c);
    PortHand hand(m, kBase);
    ASSERT_TRUE(hand.Arbitrate(7));
    ASSERT_TRUE(hand.Select(1, 7));
    for (uint8_t b : Cdb({0x08, 0, 0, 0, 1, 0})) {
        hand.WriteRegister(3, 2);
        hand.SendByte(b);
    }
    hand.WriteRegister(3, 1);
    hand.WriteRegister(2, GetParam().mode);
    hand.WriteRegister(5, 0xFF);
    hand.ReadRegister(7);
    EXPECT_EQ(hand.BusStatus() & 0x40, 0x40) << "the target is still there";
    m.Advance(400'000);
    EXPECT_EQ(hand.BusStatus() & 0x40, 0x00) << "the target is gone";
    EXPECT_EQ(hand.ReadRegister(5) & 0x14, GetParam().statusBits);
    EXPECT_EQ(hand.ReadRegister(2), GetParam().modeAfter);
    EXPECT_EQ(m.Checks().Violations(), 0u) << m.Checks().Describe();
}

INSTANTIATE_TEST_SUITE_P(Mode, MonitorBusy,
                         ::testing::Values(MonitorBusyCase{0x22, 0x00, 0x22},
                                           MonitorBusyCase{0x26, 0x14, 0x24}));

TEST(DataIn, SlowScannerUnderrunsAFastBlockReadButNotAPacedOne) {
    for (const bool paced : {false, true}) {
        SCOPED_TRACE(paced ? "paced" : "fast");
        MachineConfig c = OnePort(PortKind::Spp);
        c.targets[5] = Device(DeviceKind::Scanner);
        Machine m(c);
        PortHand hand(m, kBase);
        hand.Command(5, Cdb({0x00, 0, 0, 0, 0, 0}));  // UNIT ATTENTION of power on
        ASSERT_EQ(hand.Command(5, Cdb({0x1B, 0, 0, 0, 0, 0})).status, 0x00);  // SCAN
        Connect(hand, 5, Cdb({0x28, 0, 0, 0, 0, 0, 0x00, 0x02, 0x00, 0}));   // READ 512
        hand.StartDma(1);
        ASSERT_TRUE(hand.WaitReady());
        std::vector<uint8_t> data(512);
        if (paced)
            hand.BlockReadPaced(data, true);
        else
            hand.BlockRead(ReadCycle::Nibble, data, true);
        if (paced) {
            EXPECT_EQ(m.Checks().Violations(), 0u) << m.Checks().Describe();
            for (size_t i = 0; i < data.size(); ++i)
                ASSERT_EQ(data[i], Scanner::PatternByte(Scanner::kDefaultBytesPerLine, i)) << i;
        } else {
            EXPECT_GT(m.Checks().Count(CheckKind::LinkUnderrun), 0u);
            EXPECT_TRUE(m.Checks().NoneExcept(CheckKind::LinkUnderrun));
        }
    }
}

}  // namespace
}  // namespace orvane::sim::testing
