// Simulated port accesses per host second on the machine's two hot paths:
// the status poll of a REQ wait, and an EPP block read.
#include <benchmark/benchmark.h>

#include <vector>

#include "sim/machine.h"

namespace orvane::sim {
namespace {

constexpr uint16_t kBase = 0x378;

MachineConfig PollMachine() {
    MachineConfig c;
    c.ports.push_back(PortConfig{.base = kBase, .kind = PortKind::Epp, .adapter = true});
    return c;
}

// One link register read of the bus status, as the driver's REQ wait makes it:
// save, address phase, strobe, two status reads, restore (14 accesses).
uint8_t NibbleReadBusStatus(Machine& m) {
    m.InterruptMaskChanged(true);
    const uint8_t data = m.InByte(kBase);
    const uint8_t control = m.InByte(kBase + 2);
    m.OutByte(kBase + 2, 0x04);
    m.OutByte(kBase, 0x1C);
    m.OutByte(kBase + 2, 0x04);
    m.OutByte(kBase + 2, 0x06);
    m.OutByte(kBase + 2, 0x04);
    m.OutByte(kBase + 2, 0x05);
    const uint8_t s1 = m.InByte(kBase + 1);
    m.OutByte(kBase, 0x58);
    const uint8_t s2 = m.InByte(kBase + 1);
    m.OutByte(kBase + 2, 0x04);
    m.OutByte(kBase + 2, static_cast<uint8_t>(control | 0x08));
    m.OutByte(kBase, data);
    m.InterruptMaskChanged(false);
    return static_cast<uint8_t>(((s1 >> 4) | (s2 & 0xF0)) ^ 0x88);
}

void BM_StatusPollThroughTheLink(benchmark::State& state) {
    Machine m(PollMachine());
    const uint64_t before = m.Counters().Cycles();
    for (auto _ : state) {
        benchmark::DoNotOptimize(NibbleReadBusStatus(m));
        m.Stall(10);
    }
    state.SetItemsProcessed(static_cast<int64_t>(m.Counters().Cycles() - before));
}
BENCHMARK(BM_StatusPollThroughTheLink);

// A target that gives 64 KiB at once, read in one EPP string input after the
// controller is put in DMA mode and the FIFO primed.
void BM_EppBlockRead64KiB(benchmark::State& state) {
    constexpr uint32_t kLength = 64 * 1024;
    MachineConfig c = PollMachine();
    c.targets[0] = DeviceConfig{
        .kind = DeviceKind::Scripted,
        .scripts = {Script().Command(6).DataInPattern(kLength).Status(0).Message({0x00})}};
    Machine m(c);
    std::vector<uint8_t> buffer(kLength);
    uint64_t cycles = 0;
    auto write = [&](int r, uint8_t v) {
        m.OutByte(kBase, static_cast<uint8_t>(0x10 + r));
        m.OutByte(kBase + 2, 0x04);
        m.OutByte(kBase + 2, 0x06);
        m.OutByte(kBase + 2, 0x04);
        m.OutByte(kBase, v);
        m.OutByte(kBase + 2, 0x05);
        m.OutByte(kBase + 2, 0x04);
    };
    auto read = [&](int r) {
        m.OutByte(kBase, static_cast<uint8_t>(0x18 + r));
        m.OutByte(kBase + 2, 0x04);
        m.OutByte(kBase + 2, 0x06);
        m.OutByte(kBase + 2, 0x04);
        m.OutByte(kBase + 2, 0x05);
        const uint8_t s1 = m.InByte(kBase + 1);
        m.OutByte(kBase, 0x58);
        const uint8_t s2 = m.InByte(kBase + 1);
        m.OutByte(kBase + 2, 0x04);
        return static_cast<uint8_t>(((s1 >> 4) | (s2 & 0xF0)) ^ 0x88);
    };
    m.InterruptMaskChanged(true);
    for (auto _ : state) {
        state.PauseTiming();
        // Select target 0 and send a six-byte CDB by hand.
        write(0, 0x81);
        write(1, 0x05);
        while (!(read(4) & 0x40)) m.Stall(5);
        write(1, 0x01);
        for (int i = 0; i < 6; ++i) {
            while ((read(4) & 0x20) == 0) m.Stall(5);
            write(3, 2);
            write(0, 0x08);
            write(1, 0x11);
            while (read(4) & 0x20) m.Stall(5);
            write(1, 0x01);
        }
        while ((read(4) & 0x24) != 0x24) m.Stall(5);
        write(3, 1);
        write(2, 0x22);
        write(5, 0xFF);
        m.OutByte(kBase, 0x20);
        m.OutByte(kBase + 2, 0x04);
        m.OutByte(kBase + 2, 0x06);
        m.OutByte(kBase + 2, 0x04);
        m.OutByte(kBase + 3, 6);
        m.OutByte(kBase + 2, 0x24);
        m.InByte(kBase + 4);  // priming
        const uint64_t before = m.Counters().Cycles();
        state.ResumeTiming();
        m.InBytes(kBase + 4, buffer.data(), kLength);
        state.PauseTiming();
        cycles += m.Counters().Cycles() - before;
        benchmark::DoNotOptimize(buffer.data());
        m.OutByte(kBase + 2, 0x04);
        m.OutByte(kBase + 2, 0x00);  // nInit: the link goes idle
        m.OutByte(kBase + 2, 0x04);
        write(2, 0x00);
        write(1, 0x00);
        // Status and message by hand, then the bus is free again.
        for (int i = 0; i < 2; ++i) {
            while ((read(4) & 0x24) != 0x24) m.Stall(5);
            write(3, i == 0 ? 3 : 7);
            write(1, 0x11);
            while (read(4) & 0x20) m.Stall(5);
            write(1, 0x00);
        }
        state.ResumeTiming();
    }
    m.OutByte(kBase + 2, 0x0C);  // the port as power-on left it
    m.OutByte(kBase, 0x00);
    m.InterruptMaskChanged(false);
    // A read that broke a rule measured the wrong path.
    if (m.Checks().Violations() != 0) state.SkipWithError(m.Checks().Summary().c_str());
    state.SetItemsProcessed(static_cast<int64_t>(cycles));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLength);
}
BENCHMARK(BM_EppBlockRead64KiB);

}  // namespace
}  // namespace orvane::sim

BENCHMARK_MAIN();
