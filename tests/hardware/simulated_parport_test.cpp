// The device's calls on the machine's port: what reaches the port through
// the translation against what the same accesses make on the direct path,
// for the accesses where the two could part (EPP cycles, the direction,
// the claim).
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "hardware/ppdev_port_bus.h"
#include "hardware/simulated_parport.h"
#include "sim/machine/machine.h"

namespace orvane::sim {
bool operator==(const PortAccess& a, const PortAccess& b) {
    return a.time == b.time && a.port == b.port && a.value == b.value && a.write == b.write;
}
void PrintTo(const PortAccess& a, std::ostream* out) {
    *out << (a.write ? "out " : "in ") << std::hex << a.port << "=" << int(a.value) << std::dec << " at " << a.time;
}
}  // namespace orvane::sim

namespace orvane::hardware {
namespace {

struct Access {
    uint16_t port;
    std::optional<uint8_t> written;  // none: a read
};

struct Seen final : sim::Observer {
    std::vector<sim::PortAccess> accesses;
    std::vector<sim::LinkEvent> link;
    void OnPortAccess(const sim::PortAccess& access) override { accesses.push_back(access); }
    void OnLinkEvent(const sim::LinkEvent& event) override { link.push_back(event); }
};


// What reached the machine's port, with the bytes the accesses read.
struct Outcome {
    Seen seen;
    std::vector<uint8_t> read;
};

void Drive(hosted::PortBus& bus, const std::vector<Access>& accesses, Outcome& outcome) {
    for (const Access& access : accesses) {
        if (access.written) {
            bus.OutByte(access.port, *access.written);
        } else {
            outcome.read.push_back(bus.InByte(access.port));
        }
    }
}

void RunDirect(const std::vector<Access>& accesses, Outcome& outcome) {
    sim::Machine machine(sim::DefaultMachineConfig());
    machine.AttachObserver(&outcome.seen);
    Drive(machine, accesses, outcome);
    machine.AttachObserver(nullptr);
}

void RunThroughPpdev(const std::vector<Access>& accesses, Outcome& outcome) {
    sim::Machine machine(sim::DefaultMachineConfig());
    machine.AttachObserver(&outcome.seen);
    SimulatedParport device(machine, 0x378, true);
    {
        PpdevPortBus bus(device, 0x378, machine);
        Drive(bus, accesses, outcome);
    }
    machine.AttachObserver(nullptr);
}

// The link's way into EPP mode and one EPP read of its adapter status
// register: the address byte 0x20 latched with nAutoFd, then an EPP
// address cycle choosing register 7 and an EPP data cycle reading it.
const std::vector<Access> kEppRead = {
    {0x378, 0x20}, {0x37A, 0x04}, {0x37A, 0x06}, {0x37A, 0x04},
    {0x37B, 0x07}, {0x37A, 0x24}, {0x37C, std::nullopt}, {0x37A, 0x04},
    {0x37A, 0xE4}, {0x37A, 0xE0}, {0x37A, 0xE4},
};

TEST(ThroughTheMachinesPort, EppAddressAndDataCyclesReachTheAdapterAsOnTheDirectPath) {
    Outcome direct, ppdev;
    RunDirect(kEppRead, direct);
    RunThroughPpdev(kEppRead, ppdev);
    const auto count = [](const Seen& seen, sim::LinkEventKind kind) {
        return std::count_if(seen.link.begin(), seen.link.end(),
                             [&](const sim::LinkEvent& event) { return event.kind == kind; });
    };
    EXPECT_EQ(count(ppdev.seen, sim::LinkEventKind::EppAddress), 1);
    EXPECT_EQ(count(ppdev.seen, sim::LinkEventKind::EppData), 1);
    EXPECT_EQ(count(ppdev.seen, sim::LinkEventKind::EppTimeout), 0);
    EXPECT_EQ(ppdev.read, direct.read);
    // Every write but the control writes' unlatched bits 6 and 7 as made.
    ASSERT_EQ(ppdev.seen.accesses.size(), direct.seen.accesses.size());
    for (size_t i = 0; i < direct.seen.accesses.size(); ++i) {
        sim::PortAccess expected = direct.seen.accesses[i];
        if (expected.write && expected.port == 0x37A) expected.value &= 0x3F;
        EXPECT_EQ(ppdev.seen.accesses[i], expected) << "access " << i;
    }
}

struct DirectionRow {
    const char* name;
    std::vector<Access> accesses;
    std::vector<uint8_t> controlWrites;  // as the machine's port sees them through the device
};

void PrintTo(const DirectionRow& row, std::ostream* out) { *out << row.name; }

const DirectionRow kDirectionRows[] = {
    {"DirectionAloneIsOneWrite", {{0x37A, 0x04}, {0x37A, 0x24}, {0x37A, 0x04}}, {0x04, 0x24, 0x04}},
    // The kernel's copy starts as the claim leaves the port (0x0C): the
    // data lines are released before the strobe line moves.
    {"ReversedWithAStrobeIsTwo", {{0x37A, 0xA5}}, {0x2C, 0x25}},
    // and the strobes settle before the lines are driven again.
    {"ForwardWithTheStrobesBackIsTwo", {{0x37A, 0xA4}, {0x37A, 0xCC}}, {0x2C, 0x24, 0x2C, 0x0C}},
};

class DirectionChanges : public ::testing::TestWithParam<DirectionRow> {};

TEST_P(DirectionChanges, ReachThePortInASafeOrder) {
    Outcome ppdev;
    RunThroughPpdev(GetParam().accesses, ppdev);
    std::vector<uint8_t> writes;
    for (const sim::PortAccess& access : ppdev.seen.accesses) {
        if (access.write && access.port == 0x37A) writes.push_back(access.value);
    }
    EXPECT_EQ(writes, GetParam().controlWrites);
}

INSTANTIATE_TEST_SUITE_P(Table, DirectionChanges, ::testing::ValuesIn(kDirectionRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ThroughTheMachinesPort, ThePortIsClaimedForTheBusAndReleasedAfter) {
    sim::Machine machine(sim::DefaultMachineConfig());
    SimulatedParport device(machine, 0x378, true);
    EXPECT_THROW(device.ReadStatus(), PortError);
    {
        PpdevPortBus bus(device, 0x378, machine);
        EXPECT_TRUE(device.Claimed());
        (void)bus.InByte(0x379);
    }
    EXPECT_FALSE(device.Claimed());
    EXPECT_EQ(device.Claims(), 1u);
    EXPECT_THROW(device.WriteData(0), PortError);
}

TEST(ThroughTheMachinesPort, APortWithoutEppRefusesEppMode) {
    sim::Machine machine(sim::DefaultMachineConfig());
    SimulatedParport device(machine, 0x378, false);
    device.Claim();
    EXPECT_THROW(device.SetEppCycles(EppCycles::Data), PortError);
    uint8_t byte = 0;
    EXPECT_THROW(device.EppRead(&byte, 1), PortError);
    device.Release();
}

}  // namespace
}  // namespace orvane::hardware
