// The default machine, machines the simulator refuses, several adapters, the
// trace and the access counters.
#include <gtest/gtest.h>

#include <sstream>

#include "fixtures.h"
#include "port_hand.h"
#include "sim/trace/text_trace.h"

namespace orvane::sim::testing {
namespace {

// Two adapters, as a PC with two cards: each on its own SCSI bus, the
// devices on the one the probe meets first (0x378 before 0x278), whatever
// order the configuration gives the ports in.
TEST(Machine, SecondAdapterHasABusOfItsOwnWithNoDevices) {
    MachineConfig c;
    c.ports.push_back(PortConfig{.base = 0x278, .kind = PortKind::Spp, .adapter = true});
    c.ports.push_back(PortConfig{.base = 0x378, .kind = PortKind::Epp, .adapter = true});
    c.targets[0] = Device(DeviceKind::Disk);
    Machine m(c);
    PortHand first(m, 0x378), second(m, 0x278);
    for (PortHand* hand : {&first, &second}) {
        hand->WriteRegister(3, 0x05);
        EXPECT_EQ(hand->ReadRegister(3), 0x05) << "each controller answers at its port";
    }
    second.WriteRegister(3, 0x02);
    EXPECT_EQ(first.ReadRegister(3), 0x05) << "and keeps its own registers";
    EXPECT_TRUE(first.Command(0, Cdb({0x12, 0, 0, 0, 36, 0})).selected);
    EXPECT_FALSE(second.Command(0, Cdb({0x12, 0, 0, 0, 36, 0})).selected) << "nothing on its bus";
    // A reset on one bus is not seen on the other.
    first.WriteRegister(3, 0x05);
    second.ResetBus();
    EXPECT_EQ(first.ReadRegister(3), 0x05);
    EXPECT_EQ(m.Checks().Violations(), 0u) << m.Checks().Describe();
    // A breach on the second bus is the machine's like any other.
    second.WriteRegister(1, 0x02);
    EXPECT_EQ(m.Checks().Count(CheckKind::InitiatorCommandBadBits), 1u);
}

TEST(Machine, EppPortAt3BCIsRefused) {
    for (bool adapter : {true, false}) {
        MachineConfig c;
        c.ports.push_back(PortConfig{.base = 0x3BC, .kind = PortKind::Epp, .adapter = adapter});
        EXPECT_THROW(Machine m(c), MachineError) << "adapter " << adapter;
    }
    MachineConfig c;
    c.ports.push_back(PortConfig{.base = 0x3BC, .kind = PortKind::Ps2, .adapter = true});
    EXPECT_NO_THROW(Machine m(c));
}

TEST(Machine, DiskLargerThanTheSimulatorHoldsIsRefused) {
    MachineConfig c;
    c.ports.push_back(PortConfig{.base = 0x378, .kind = PortKind::Epp, .adapter = true});
    c.targets[0] = Device(DeviceKind::Disk);
    c.targets[0].sizeBytes = 8ull << 30;
    EXPECT_THROW(Machine m(c), MachineError);
}

TEST(Machine, DefaultMachineAnswersAtItsThreeIds) {
    Machine m(DefaultMachineConfig());
    PortHand hand(m, kBase);
    const std::pair<int, uint8_t> expected[] = {{0, 0x00}, {3, 0x05}, {5, 0x06}};
    for (auto [id, type] : expected) {
        const CommandResult r = hand.Command(id, Cdb({0x12, 0, 0, 0, 36, 0}));
        ASSERT_EQ(r.dataIn.size(), 36u) << id;
        EXPECT_EQ(r.dataIn[0], type) << id;
    }
    EXPECT_FALSE(hand.Command(1, Cdb({0x12, 0, 0, 0, 36, 0})).selected);
    EXPECT_EQ(m.Checks().Violations(), 0u) << m.Checks().Describe();
}

TEST(Trace, LevelsPrintTheirOwnEvents) {
    Machine m(DefaultMachineConfig());
    PortHand hand(m, kBase);
    std::ostringstream link, bus;
    TextTrace linkTrace(link, {.ports = false, .link = true, .bus = false});
    TextTrace busTrace(bus, {.ports = false, .link = false, .bus = true});
    m.AttachObserver(&linkTrace);
    hand.WriteRegister(3, 0x02);
    m.AttachObserver(&busTrace);
    hand.Command(0, Cdb({0x00, 0, 0, 0, 0, 0}));
    m.AttachObserver(nullptr);
    hand.WriteRegister(3, 0x03);
    EXPECT_NE(link.str().find("write reg 3 = 0x02"), std::string::npos) << link.str();
    EXPECT_EQ(link.str().find("write reg 3 = 0x03"), std::string::npos) << "detached";
    EXPECT_NE(bus.str().find("target 0 answers"), std::string::npos) << bus.str();
    EXPECT_NE(bus.str().find("byte  command 0x00 (req/ack)"), std::string::npos);
    EXPECT_NE(bus.str().find("phase status"), std::string::npos);
    EXPECT_NE(bus.str().find("bus free"), std::string::npos);
    EXPECT_EQ(bus.str().find("link"), std::string::npos);
}

// The statuses of targets of today (a real target behind iSCSI can return
// them) read by name in the bus trace like any other.
TEST(Trace, StatusesOfTargetsOfTodayByName) {
    const struct {
        uint8_t status;
        const char* line;
    } cases[] = {{0x30, "byte  status 0x30 ACA ACTIVE (req/ack)"}, {0x40, "byte  status 0x40 TASK ABORTED (req/ack)"}};
    for (const auto& c : cases) {
        MachineConfig config = OnePort();
        config.targets[1] = Scripted({Script().Command(6).Status(c.status).Message({0x00})});
        Machine m(config);
        PortHand hand(m, kBase);
        std::ostringstream bus;
        TextTrace trace(bus, {.ports = false, .link = false, .bus = true});
        m.AttachObserver(&trace);
        hand.Command(1, Cdb({0x00, 0, 0, 0, 0, 0}));
        m.AttachObserver(nullptr);
        EXPECT_NE(bus.str().find(c.line), std::string::npos) << bus.str();
    }
}

TEST(Counters, EveryCycleIsCountedByPortAndKind) {
    Machine m(OnePort());
    PortHand hand(m, kBase);
    hand.ReadRegister(2, ReadCycle::Split);
    EXPECT_EQ(m.Counters().Get(kBase + 1, AccessKind::InWord), 1u);
    EXPECT_EQ(m.Counters().Get(kBase + 2, AccessKind::InWord), 1u);
    EXPECT_EQ(m.Counters().Get(kBase + 2, AccessKind::InByte), 1u) << "LinkSavePort";
    EXPECT_EQ(m.Counters().Get(kBase, AccessKind::InByte), 1u);
    EXPECT_EQ(m.Counters().Cycles(), 13u) << "2 reads, a word read of two cycles and 9 writes";
}

}  // namespace
}  // namespace orvane::sim::testing
