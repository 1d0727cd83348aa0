// The REQ wait's status poll through the whole stack, as the driver makes it
// 10,000,001 times before it gives up: the controller's bus status read
// across the link (port save, nibble read cycle, restore, interrupts masked
// around it) and the 10 us stall after it, through the hosted platform, the
// stand-in port driver (the claimed-range trap, the stall check) and the
// machine with every check on. The figure is polls per host second.
#include <benchmark/benchmark.h>

#include "controller/primitives.h"
#include "frame/port_routines.h"
#include "frame/records.h"
#include "host/port_driver.h"
#include "platform/scsi_port_interface.h"
#include "sim/machine/machine.h"

namespace orvane {
namespace {

void BM_RequestWaitPollThroughTheStack(benchmark::State& state) {
    sim::Machine machine(sim::DefaultMachineConfig());
    host::PortDriver port(machine, std::nullopt);
    if (port.Load(DriverEntry) != STATUS_SUCCESS || !port.AdapterReady()) {
        state.SkipWithError("the driver did not load");
        return;
    }
    HW_DEVICE_EXTENSION* adapter = port.AdapterRecordAs<HW_DEVICE_EXTENSION>();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadBusStatus(adapter));
        ScsiPortStallExecution(REQUEST_WAIT_STALL_US);
    }
    state.SetItemsProcessed(state.iterations());
    if (machine.Checks().Violations() != 0 || !port.Contract().Clean())
        state.SkipWithError("a check of the machine or of the port driver tripped");
}
BENCHMARK(BM_RequestWaitPollThroughTheStack);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
