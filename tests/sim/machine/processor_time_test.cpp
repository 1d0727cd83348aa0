// The time the processor's own operations take on the machine, reached the
// way the driver reaches them: through the hosted processor with the machine
// attached. A settling pause is added to the machine's clock by the
// processor itself, so the pause must come out exactly as the machine's own
// SettlingPause would make it, and must stop reaching a machine detached.
#include <gtest/gtest.h>

#include "platform/hosted/port_bus.h"
#include "platform/processor.h"
#include "sim/machine/machine.h"

namespace orvane::sim {
namespace {

struct PauseCase {
    uint32_t pauseNs;
    uint32_t turnNs;
};

class ProcessorTime : public ::testing::TestWithParam<PauseCase> {};

TEST_P(ProcessorTime, EachOperationTakesTheMachinesTime) {
    MachineConfig config;
    config.ports.push_back(PortConfig{.base = 0x378, .kind = PortKind::Epp, .adapter = true});
    config.pauseNs = GetParam().pauseNs;
    config.turnNs = GetParam().turnNs;
    Machine machine(config);
    Machine direct(config);
    hosted::AttachPortBus(&machine);

    const uint64_t start = machine.Now();
    SettlingPause();
    SettlingPause();
    direct.SettlingPause();
    direct.SettlingPause();
    EXPECT_EQ(machine.Now() - start, 2u * config.pauseNs);
    EXPECT_EQ(machine.Now(), direct.Now());

    CountdownLoop(7);
    EXPECT_EQ(machine.Now() - start, 2u * config.pauseNs + 7u * config.turnNs);

    // Detached, a pause lets no machine's clock run.
    hosted::AttachPortBus(nullptr);
    const uint64_t detached = machine.Now();
    SettlingPause();
    EXPECT_EQ(machine.Now(), detached);
    EXPECT_TRUE(machine.Checks().Violations() == 0) << machine.Checks().Describe();
}

INSTANTIATE_TEST_SUITE_P(Lengths, ProcessorTime,
                         ::testing::Values(PauseCase{50, 20}, PauseCase{0, 1}, PauseCase{1234, 0}));

}  // namespace
}  // namespace orvane::sim
