// The machine's scenarios run twice, with and without an observer: the
// plain access path (no observer, interrupts masked, the adapter's port)
// and the observed one must give the same exchanges, clock and checks.
#include <gtest/gtest.h>

#include <functional>

#include "fixtures.h"
#include "observed_path.h"
#include "port_hand.h"

namespace orvane::sim::testing {
namespace {

struct ObservedCase {
    const char* name;
    std::function<MachineConfig()> config;
    std::function<void(Machine&, PortHand&)> scenario;
    const char* shows;  // a line of the outcome that proves the scenario ran
};

void PrintTo(const ObservedCase& c, std::ostream* os) { *os << c.name; }

MachineConfig DataInMachine(PortKind kind, DeviceTiming timing = {}) {
    MachineConfig c = OnePort(kind);
    c.targets[1] = Scripted({Script().Command(6).DataInPattern(1024).Status(0).Message({0x00})}, timing);
    return c;
}

void ReadBlocks(PortHand& hand, ReadCycle cycle, bool prime) {
    hand.Connect(1, Cdb({0x08, 0, 0, 0, 2, 0}));
    hand.StartDma(1);
    std::vector<uint8_t> data(1024);
    for (int block = 0; block < 2; ++block) {
        hand.WaitReady();
        hand.BlockRead(cycle, std::span(data).subspan(block * 512, 512), prime && block == 0);
    }
    hand.StopDma();
    hand.WriteRegister(3, 3);
    hand.ReceiveByte();
    hand.WriteRegister(3, 7);
    hand.ReceiveByte();
}

void WriteBlocks(PortHand& hand, bool epp) {
    hand.Connect(2, Cdb({0x0A, 0, 0, 0, 2, 0}));
    hand.StartDma(0);
    std::vector<uint8_t> data(1024);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 5);
    for (int block = 0; block < 2; ++block) {
        hand.WaitReady();
        hand.BlockWrite(epp, std::span(data).subspan(block * 512, 512));
    }
    hand.StopDma();
    hand.WriteRegister(3, 3);
    hand.ReceiveByte();
    hand.WriteRegister(3, 7);
    hand.ReceiveByte();
}

MachineConfig DataOutMachine(PortKind kind) {
    MachineConfig c = OnePort(kind);
    c.targets[2] = Scripted({Script().Command(6).DataOut(1024).Status(0).Message({0x00})},
                            DeviceTiming{.blockLatencyNs = 50'000});
    return c;
}

const ObservedCase kObservedCases[] = {
    {"DefaultMachineCommands", DefaultMachineConfig,
     [](Machine&, PortHand& h) {
         for (int id : {0, 1, 3, 5}) {
             h.Command(id, Cdb({0x12, 0, 0, 0, 36, 0}));
             h.Command(id, Cdb({0x00, 0, 0, 0, 0, 0}));  // the power-on UNIT ATTENTION
         }
         h.Command(0, Cdb({0x00, 0, 0, 0, 0, 0}));
         h.Command(0, Cdb({0x28, 0, 0, 0, 0, 7, 0, 0, 2, 0}));
         h.Command(0, Cdb({0x2A, 0, 0, 0, 0, 9, 0, 0, 1, 0}), std::vector<uint8_t>(512, 0x3C));
         h.Command(3, Cdb({0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0}));
         h.Command(5, Cdb({0xD3, 0, 0, 0, 16, 0}));
         h.Command(0, Cdb({0x03, 0, 0, 0, 18, 0}));
     },
     "target 3 cdb 67 0 0 0 0 0 0 3 36 0 in 804"},
    {"NibbleBlocks", [] { return DataInMachine(PortKind::Spp); },
     [](Machine&, PortHand& h) { ReadBlocks(h, ReadCycle::Nibble, true); }, "in 1024 out 0 status 0"},
    {"SplitBlocks", [] { return DataInMachine(PortKind::Split); },
     [](Machine&, PortHand& h) { ReadBlocks(h, ReadCycle::Split, true); }, "in 1024 out 0 status 0"},
    {"ByteBlocks", [] { return DataInMachine(PortKind::Ps2); },
     [](Machine&, PortHand& h) { ReadBlocks(h, ReadCycle::Byte, true); }, "in 1024 out 0 status 0"},
    {"EppBlocks", [] { return DataInMachine(PortKind::Epp); },
     [](Machine&, PortHand& h) { ReadBlocks(h, ReadCycle::Epp, true); }, "in 1024 out 0 status 0"},
    {"UnprimedBlocksOffByOne", [] { return DataInMachine(PortKind::Epp); },
     [](Machine&, PortHand& h) { ReadBlocks(h, ReadCycle::Epp, false); },
     "target 1 cdb 8 0 0 0 2 0 in 1024 out 0 status 0"},
    {"SlowTargetOutrun", [] { return DataInMachine(PortKind::Epp, DeviceTiming{.byteDelayNs = 8'000}); },
     [](Machine&, PortHand& h) { ReadBlocks(h, ReadCycle::Epp, true); }, "link underrun"},
    {"SlowTargetPaced", [] { return DataInMachine(PortKind::Spp, DeviceTiming{.byteDelayNs = 8'000}); },
     [](Machine&, PortHand& h) {
         h.Connect(1, Cdb({0x08, 0, 0, 0, 2, 0}));
         h.StartDma(1);
         std::vector<uint8_t> data(1024);
         h.BlockReadPaced(data, true);
         h.StopDma();
     },
     "in 1024"},
    {"EppBlockWrites", [] { return DataOutMachine(PortKind::Epp); },
     [](Machine&, PortHand& h) { WriteBlocks(h, true); }, "in 0 out 1024 status 0"},
    {"StrobedBlockWrites", [] { return DataOutMachine(PortKind::Spp); },
     [](Machine&, PortHand& h) { WriteBlocks(h, false); }, "in 0 out 1024 status 0"},
    {"RegisterReadsInEveryCycle", [] { return OnePort(PortKind::Epp); },
     [](Machine&, PortHand& h) {
         h.WriteRegister(3, 0x05);
         for (ReadCycle cycle : {ReadCycle::Nibble, ReadCycle::Byte, ReadCycle::Epp})
             h.ReadRegister(3, cycle);
     },
     "clean"},
    {"SplitRegisterReads", [] { return OnePort(PortKind::Split); },
     [](Machine&, PortHand& h) {
         h.WriteRegister(3, 0x06);
         h.ReadRegister(3, ReadCycle::Split);
     },
     "clean"},
    {"ResetOfAHungTarget",
     [] {
         MachineConfig c = OnePort();
         c.targets[1] = Scripted({Script().Command().HoldBusy()});
         c.targets[0] = Device(DeviceKind::Disk);
         return c;
     },
     [](Machine&, PortHand& h) {
         h.Command(1, Cdb({0x00, 0, 0, 0, 0, 0}));
         h.ResetBus(30);
         h.Command(0, Cdb({0x00, 0, 0, 0, 0, 0}));
     },
     "rst "},
    {"RivalInitiator",
     [] {
         MachineConfig c = OnePort();
         c.rival = RivalConfig{.id = 7, .arbitrateAtNs = 0, .holdNs = 200'000};
         c.targets[0] = Device(DeviceKind::Disk);
         return c;
     },
     [](Machine& m, PortHand& h) {
         m.HoldBusBusy(100'000);
         h.Command(0, Cdb({0x12, 0, 0, 0, 36, 0}), {}, 6);
         m.Advance(500'000);
         h.Command(0, Cdb({0x12, 0, 0, 0, 36, 0}), {}, 6);
     },
     "target 0 cdb 18 0 0 0 36 0 in 36"},
    {"JitteredTarget",
     [] {
         MachineConfig c = OnePort();
         c.targets[0] = Device(DeviceKind::Disk);
         c.targets[0].timing.jitterNs = 30'000;
         c.targets[0].timing.jitterSeed = 7;
         return c;
     },
     [](Machine&, PortHand& h) {
         h.Command(0, Cdb({0x00, 0, 0, 0, 0, 0}));
         h.Command(0, Cdb({0x12, 0, 0, 0, 36, 0}));
     },
     "target 0 cdb 18 0 0 0 36 0 in 36"},
    {"TwoAdapters",
     [] {
         MachineConfig c = OnePort();
         c.ports.push_back(PortConfig{.base = 0x278, .kind = PortKind::Ps2, .adapter = true});
         c.targets[0] = Device(DeviceKind::Disk);
         return c;
     },
     [](Machine& m, PortHand& h) {
         h.Command(0, Cdb({0x12, 0, 0, 0, 36, 0}));
         PortHand other(m, 0x278);
         other.Command(0, Cdb({0x12, 0, 0, 0, 36, 0}));
         other.WriteRegister(1, 0x02);
     },
     "initiator command with ATN or bits 5-6: 1"},
};

class ObservedPath : public ::testing::TestWithParam<ObservedCase> {};

TEST_P(ObservedPath, SameExchangesClockAndChecksWithAnObserver) {
    const std::string outcome = ExpectSameObservedOrNot(GetParam().config(), GetParam().scenario);
    EXPECT_NE(outcome.find(GetParam().shows), std::string::npos) << outcome;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ObservedPath, ::testing::ValuesIn(kObservedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::sim::testing
