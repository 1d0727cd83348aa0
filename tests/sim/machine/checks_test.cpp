// Every rule the machine checks, each broken on purpose by a short wrong
// sequence; a right sequence next to it keeps every count at zero.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "fixtures.h"
#include "observed_path.h"
#include "platform/processor.h"
#include "port_hand.h"
#include "sim/machine/wiring.h"

namespace orvane::sim::testing {
namespace {

struct CheckCase {
    const char* name;
    std::function<void(Machine&, PortHand&)> wrong;
    std::set<CheckKind> fired;
    const char* quoted = nullptr;  // in the first record's detail, when given
};

// The table machine's second port: no adapter, watched all the same.
constexpr uint16_t kOtherBase = 0x278;

// Select target 1 and leave it waiting in the data-in phase, REQ up.
void ConnectDataIn(Machine& m, PortHand& hand) {
    (void)m;
    hand.Arbitrate(7);
    hand.Select(1, 7);
    for (int i = 0; i < 6; ++i) {
        hand.WriteRegister(3, 2);
        hand.SendByte(0x00);
    }
}

// A short masked, saved frame around a few raw accesses, as the driver's
// register cycles have it.
void Framed(PortHand& hand, const std::function<void()>& body) {
    hand.Mask();
    const auto saved = hand.Save();
    body();
    hand.Restore(saved);
    hand.Unmask();
}

const CheckCase kCases[] = {
    {"status read unmasked", [](Machine&, PortHand& h) { h.In(1); }, {CheckKind::AccessUnmasked}},
    {"masked twice",
     [](Machine& m, PortHand&) {
         hosted::AttachPortBus(&m);
         DisableInterrupts();
         DisableInterrupts();
         EnableInterrupts();
         hosted::AttachPortBus(nullptr);
     },
     {CheckKind::MaskedWhileMasked}},
    {"unmasked while unmasked",
     [](Machine& m, PortHand&) {
         hosted::AttachPortBus(&m);
         EnableInterrupts();
         hosted::AttachPortBus(nullptr);
     },
     {CheckKind::UnmaskedWhileUnmasked}},
    {"no restore before unmasking",
     [](Machine&, PortHand& h) {
         h.Mask();
         h.Save();
         h.WriteCycle(3, 0x01);
         h.Unmask();
     },
     {CheckKind::PortNotRestored}},
    // Every port written in the stretch is held against what was saved at
    // its start: the data port as well as the control port, and every port,
    // not only the last one looked at.
    {"data port not restored",
     [](Machine&, PortHand& h) {
         h.Mask();
         const auto s = h.Save();
         h.Out(0, 0x55);
         h.Out(2, static_cast<uint8_t>(s.control | 0x08));
         h.Unmask();
     },
     {CheckKind::PortNotRestored}, "port 0x378 left with data 0x55"},
    {"control port not restored",
     [](Machine&, PortHand& h) {
         h.Mask();
         const auto s = h.Save();
         h.Out(0, 0x55);
         h.Out(0, s.data);
         h.Unmask();
     },
     {CheckKind::PortNotRestored}, "port 0x378 left with data 0x00 control 0x04"},
    {"first port not restored, the last one restored",
     [](Machine& m, PortHand& h) {
         PortHand other(m, kOtherBase);
         h.Mask();
         h.Save();
         const auto o = other.Save();
         h.Out(0, 0x22);
         other.Out(0, 0x11);
         other.Restore(o);
         h.Unmask();
     },
     {CheckKind::PortNotRestored}, "port 0x378 left with data 0x22"},
    {"last port not restored, the first one restored",
     [](Machine& m, PortHand& h) {
         PortHand other(m, kOtherBase);
         h.Mask();
         const auto s = h.Save();
         other.Out(0, 0x11);
         h.Out(0, 0x22);
         h.Restore(s);
         h.Unmask();
     },
     {CheckKind::PortNotRestored}, "port 0x278 left with data 0x11"},
    // The adapter's claimed range is no parallel-port register either; the
    // port driver checks the claim itself.
    {"0x389", [](Machine& m, PortHand&) { m.InByte(0x389); }, {CheckKind::ForeignPortAccess}},
    {"keyboard port", [](Machine& m, PortHand&) { m.OutByte(0x60, 0xFF); },
     {CheckKind::ForeignPortAccess}},
    // 0x3BC's port has no EPP registers: these are the display adapter's.
    {"0x3BF", [](Machine& m, PortHand&) { m.OutByte(0x3BF, 0x00); }, {CheckKind::ForeignPortAccess}},
    {"0x3C0", [](Machine& m, PortHand&) { m.InByte(0x3C0); }, {CheckKind::ForeignPortAccess}},
    {"strobe with nSelectIn asserted",
     [](Machine&, PortHand& h) {
         h.Mask();
         h.Out(2, 0x0D);
         h.Out(2, 0x0C);
         h.Unmask();
     },
     {CheckKind::StrobeWhileDeselected}},
    {"EPP read with the data lines driven",
     [](Machine&, PortHand& h) {
         h.Mask();
         const auto s = h.Save();
         h.Address(0x20);
         h.Out(3, 4);
         h.In(4);
         h.Out(2, 0xE0);
         h.Out(2, 0x04);
         h.Restore(s);
         h.Unmask();
     },
     {CheckKind::EppWrongDirection}},
    {"write of register 7", [](Machine&, PortHand& h) { h.WriteRegister(7, 0x00); },
     {CheckKind::ControllerRegister67Write}},
    {"write of register 6", [](Machine&, PortHand& h) { h.WriteRegister(6, 0x00); },
     {CheckKind::ControllerRegister67Write}},
    {"ATN raised", [](Machine&, PortHand& h) { h.WriteRegister(1, 0x02); },
     {CheckKind::InitiatorCommandBadBits}},
    {"status bits written", [](Machine&, PortHand& h) { h.WriteRegister(1, 0x40); },
     {CheckKind::InitiatorCommandBadBits}},
    {"ACK on a free bus", [](Machine&, PortHand& h) { h.WriteRegister(1, 0x10); },
     {CheckKind::AckWithoutReq}},
    // The target owns the bus; with I/O up the chip keeps its data lines
    // off the bus whatever the initiator command register asks, so SEL is
    // the one breach.
    {"SEL raised in the data-in phase",
     [](Machine& m, PortHand& h) {
         ConnectDataIn(m, h);
         h.WriteRegister(1, 0x05);
     },
     {CheckKind::SelWhileBusOwned}},
    {"SEL raised on a hung bus",
     [](Machine& m, PortHand& h) {
         m.HoldBusBusy(1'000'000);
         h.WriteRegister(1, 0x04);
     },
     {CheckKind::SelWhileBusOwned}},
    {"block read strobes with no DMA",
     [](Machine&, PortHand& h) {
         h.Mask();
         const auto s = h.Save();
         h.Address(0x08);
         h.Out(2, 0x05);  // arms the FIFO
         h.Out(2, 0x04);
         h.Out(2, 0x05);  // finds it empty
         h.Out(2, 0x04);
         h.Restore(s);
         h.Unmask();
     },
     {CheckKind::LinkUnderrun}},
    {"block write byte with no DMA",
     [](Machine&, PortHand& h) {
         h.Mask();
         const auto s = h.Save();
         h.Address(0x00);
         h.Out(0, 0x55);
         h.Out(2, 0x05);
         h.Out(2, 0x04);
         h.Restore(s);
         h.Unmask();
     },
     {CheckKind::LinkOverrun}},
    {"RST released after 10 us", [](Machine&, PortHand& h) { h.ResetBus(10); },
     {CheckKind::ResetTooShort}},
    {"nInit with nSelectIn asserted",
     [](Machine&, PortHand& h) { Framed(h, [&] { h.Out(2, 0x08); }); },
     {CheckKind::InitWhileDeselected}},
    {"EPP cycle with nSelectIn asserted",
     [](Machine&, PortHand& h) {
         Framed(h, [&] {
             h.Address(0x20);
             h.Out(2, 0x0C);
             h.Out(3, 4);
         });
     },
     {CheckKind::EppWhileDeselected}},
    {"address byte 0x30",
     [](Machine&, PortHand& h) { Framed(h, [&] { h.Address(0x30); }); },
     {CheckKind::UnknownAddressCode}},
    {"both strobes in one write",
     [](Machine&, PortHand& h) {
         Framed(h, [&] {
             h.Out(0, 0x18);
             h.Out(2, 0x07);
             h.Out(2, 0x04);
         });
     },
     {CheckKind::StrobesTogether}},
    {"nStrobe raised while nAutoFd is held",
     [](Machine&, PortHand& h) {
         Framed(h, [&] {
             h.Out(0, 0x18);
             h.Out(2, 0x06);
             h.Out(2, 0x07);
             h.Out(2, 0x04);
         });
     },
     {CheckKind::StrobesTogether}},
    {"byte read with the data lines driven",
     [](Machine&, PortHand& h) {
         Framed(h, [&] {
             h.Address(0x88);
             h.Out(2, 0x05);
             h.Out(2, 0x04);
         });
     },
     {CheckKind::ByteReadWhileDriven}},
    {"data-out byte before the target asks for it",
     [](Machine&, PortHand& h) {
         h.Arbitrate(7);
         h.Select(2, 7);
         for (int i = 0; i < 6; ++i) {
             h.WriteRegister(3, 2);
             h.SendByte(0x0A);
         }
         // The target shows data out but waits before its first REQ.
         h.StartDma(0);
         Framed(h, [&] {
             h.Address(0x00);
             h.Out(0, 0x55);
             h.Out(2, 0x05);
             h.Out(2, 0x04);
         });
     },
     {CheckKind::LinkOverrun}},
    {"arbitration during RST",
     [](Machine& m, PortHand& h) {
         h.WriteRegister(1, 0x80);
         h.WriteRegister(2, 0x01);
         m.Stall(30);
         h.WriteRegister(1, 0x00);
     },
     {CheckKind::ArbitrationDuringReset}},
    {"target mode", [](Machine&, PortHand& h) { h.WriteRegister(2, 0x40); },
     {CheckKind::TargetModeWrite}},
    {"ACK released while the target holds REQ",
     [](Machine& m, PortHand& h) {
         ConnectDataIn(m, h);
         h.WaitFor(4, 0x24, 0x24);
         h.ReadRegister(0);
         h.WriteRegister(1, 0x10);
         h.WriteRegister(1, 0x00);
     },
     {CheckKind::AckReleasedBeforeReqDrop}},
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class Checks : public ::testing::TestWithParam<CheckCase> {};

MachineConfig TableMachine() {
    MachineConfig c = OnePort();
    c.ports.push_back(PortConfig{.base = kOtherBase, .kind = PortKind::Spp, .adapter = false});
    c.targets[1] = Scripted({Script().Command(6).HoldReq(scsi::BusPhase::DataIn)});
    c.targets[2] = Scripted({Script().Command(6).ShowPhase(scsi::BusPhase::DataOut).Wait(100'000).DataOut(1)});
    return c;
}

TEST_P(Checks, WrongSequenceFiresExactlyItsRules) {
    Machine m(TableMachine());
    PortHand hand(m, kBase);
    GetParam().wrong(m, hand);
    const CheckReport& r = m.Checks();
    for (size_t k = 0; k < static_cast<size_t>(CheckKind::KindCount); ++k) {
        const auto kind = static_cast<CheckKind>(k);
        if (GetParam().fired.count(kind))
            EXPECT_GE(r.Count(kind), 1u) << CheckName(kind);
        else
            EXPECT_EQ(r.Count(kind), 0u) << CheckName(kind) << "\n" << r.Describe();
    }
    ASSERT_FALSE(r.Records().empty());
    EXPECT_TRUE(GetParam().fired.count(r.Records().front().kind));
    if (GetParam().quoted)
        EXPECT_NE(r.Records().front().detail.find(GetParam().quoted), std::string::npos) << r.Describe();
}

// The closest right sequences to the restore rule's breaches: each port
// written in the stretch left as it was found, by its own restore or by
// writing the saved byte back.
struct RightCase {
    const char* name;
    std::function<void(Machine&, PortHand&)> right;
};

const RightCase kRightCases[] = {
    {"both ports written and restored",
     [](Machine& m, PortHand& h) {
         PortHand other(m, kOtherBase);
         h.Mask();
         const auto s = h.Save();
         const auto o = other.Save();
         h.Out(0, 0x22);
         other.Out(0, 0x11);
         other.Restore(o);
         h.Restore(s);
         h.Unmask();
     }},
    {"data written back by hand",
     [](Machine&, PortHand& h) {
         h.Mask();
         const auto s = h.Save();
         h.Out(0, 0x55);
         h.Out(0, s.data);
         h.Out(2, static_cast<uint8_t>(s.control | 0x08));
         h.Unmask();
     }},
    {"a register cycle in its frame", [](Machine&, PortHand& h) { h.WriteRegister(3, 0x01); }},
};

void PrintTo(const RightCase& c, std::ostream* os) { *os << c.name; }

class RightSequences : public ::testing::TestWithParam<RightCase> {};

TEST_P(RightSequences, KeepTheReportClean) {
    Machine m(TableMachine());
    PortHand hand(m, kBase);
    GetParam().right(m, hand);
    EXPECT_EQ(m.Checks().Summary(), "clean") << m.Checks().Describe();
}

INSTANTIATE_TEST_SUITE_P(Rules, RightSequences, ::testing::ValuesIn(kRightCases),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// Each breach is seen the same on the plain path and the observed one.
TEST_P(Checks, SameWithAnObserver) { ExpectSameObservedOrNot(TableMachine(), GetParam().wrong); }

INSTANTIATE_TEST_SUITE_P(Rules, Checks, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// A device at the initiator's own id sees its bit in every selection. The
// nearer one answers; the other must not pass unnoticed. Two devices with
// ids of their own, each selected alone, keep the rule quiet.
TEST(ChecksSelection, SecondDeviceAddressedByOneSelectionIsRecorded) {
    MachineConfig c = OnePort();
    c.targets[1] = Scripted({Script().Command(6).HoldReq(scsi::BusPhase::DataIn)});
    c.targets[7] = Device(DeviceKind::Disk);
    Machine m(c);
    PortHand hand(m, kBase);
    ASSERT_TRUE(hand.Arbitrate(7));
    EXPECT_TRUE(hand.Select(1, 7));
    const CheckReport& r = m.Checks();
    EXPECT_EQ(r.Count(CheckKind::SelectionAnsweredTwice), 1u) << r.Describe();
    EXPECT_TRUE(r.NoneExcept(CheckKind::SelectionAnsweredTwice)) << r.Describe();
    ASSERT_FALSE(r.Records().empty());
    EXPECT_NE(r.Records().front().detail.find("0x82"), std::string::npos) << r.Describe();

    MachineConfig apart = OnePort();
    apart.targets[1] = Scripted({Script().Command(6).HoldReq(scsi::BusPhase::DataIn)});
    apart.targets[2] = Device(DeviceKind::Disk);
    Machine clean(apart);
    PortHand other(clean, kBase);
    ASSERT_TRUE(other.Arbitrate(7));
    EXPECT_TRUE(other.Select(1, 7));
    EXPECT_EQ(clean.Checks().Summary(), "clean");
}

// The machine takes the mask from the seam that attaches it, not from
// whatever the processor held while it was being built: attaching unmasks,
// so an access right after is an unmasked one.
TEST(ChecksMask, TheMachineStartsFromTheMaskItIsAttachedUnder) {
    Machine before(OnePort());
    hosted::AttachPortBus(&before);
    DisableInterrupts();
    Machine m(OnePort());
    hosted::AttachPortBus(&m);
    (void)PortInByte(kBase + 1);
    EXPECT_EQ(m.Checks().Count(CheckKind::AccessUnmasked), 1u) << m.Checks().Describe();
    EXPECT_TRUE(m.Checks().NoneExcept(CheckKind::AccessUnmasked)) << m.Checks().Describe();
    hosted::AttachPortBus(nullptr);
}

// Two devices that each answer the other's change in zero time would hold
// the clock still forever: the wiring stops them and says so. A device that
// answers once and then waits leaves the report clean.
class Flipper final : public Agent {
public:
    Flipper(Wiring& wiring, Slot slot, bool forever) : wiring_(wiring), slot_(slot), forever_(forever) {}
    void React(uint64_t) override {
        if (!forever_ && flips_ > 0) return;
        ++flips_;
        wiring_.bus.Drive(slot_, wiring_.bus.LinesOf(slot_) ^ line::kAtn);
    }
    uint64_t flips_ = 0;

private:
    Wiring& wiring_;
    Slot slot_;
    bool forever_;
};

TEST(ChecksSettling, DevicesThatNeverSettleAreRecorded) {
    for (bool forever : {true, false}) {
        SCOPED_TRACE(forever ? "forever" : "once");
        Wiring wiring;
        Flipper a(wiring, Slot::Target0, forever), b(wiring, TargetSlot(1), forever);
        wiring.AddAgent(&a);
        wiring.AddAgent(&b);
        wiring.Settle();
        const CheckReport& r = wiring.checks;
        EXPECT_EQ(r.Count(CheckKind::DevicesNeverSettle), forever ? 1u : 0u) << r.Describe();
        EXPECT_TRUE(r.NoneExcept(CheckKind::DevicesNeverSettle)) << r.Describe();
        EXPECT_GT(a.flips_, 0u);
    }
}

TEST(ChecksReport, ViolationQuotesTheBreakingAccessAndTheOnesBefore) {
    Machine m(OnePort());
    PortHand hand(m, kBase);
    hand.WriteRegister(3, 0x00);  // 12 accesses, all fine
    m.InByte(0x38A);
    const CheckReport& r = m.Checks();
    ASSERT_EQ(r.Records().size(), 1u);
    const Breach& v = r.Records()[0];
    EXPECT_EQ(v.access.port, 0x38A);
    EXPECT_FALSE(v.access.write);
    EXPECT_EQ(v.recent.size(), 12u);
    EXPECT_EQ(v.recent.back().port, kBase);
    EXPECT_EQ(v.time, m.Now());
    EXPECT_NE(r.Describe().find("0x38a"), std::string::npos);
    EXPECT_EQ(r.Summary(), "access outside the parallel ports: 1");
}

TEST(ChecksReport, MeasuresMaskedStretchesAndStalls) {
    Machine m(OnePort());
    PortHand hand(m, kBase);
    hand.Mask();
    m.Stall(700);
    hand.Unmask();
    m.Stall(900);
    EXPECT_EQ(m.Checks().LongestMaskedNs(), 700'000u);
    EXPECT_EQ(m.Checks().LongestStallUs(), 900u);
    EXPECT_EQ(m.Checks().Summary(), "clean");
}

}  // namespace
}  // namespace orvane::sim::testing
