// Simulated port accesses per host second on the machine's two hot paths:
// the status poll of a REQ wait, and an EPP block read (and write).
#include <benchmark/benchmark.h>

#include <vector>

#include "sim/machine/machine.h"

namespace orvane::sim {
namespace {

constexpr uint16_t kBase = 0x378;

MachineConfig PollMachine() {
    MachineConfig c;
    c.ports.push_back(PortConfig{.base = kBase, .kind = PortKind::Epp, .adapter = true});
    return c;
}

// Controller register cycles by hand, as the driver's link routines make them.
void WriteRegister(Machine& m, int r, uint8_t v) {
    m.OutByte(kBase, static_cast<uint8_t>(0x10 + r));
    m.OutByte(kBase + 2, 0x04);
    m.OutByte(kBase + 2, 0x06);
    m.OutByte(kBase + 2, 0x04);
    m.OutByte(kBase, v);
    m.OutByte(kBase + 2, 0x05);
    m.OutByte(kBase + 2, 0x04);
}

uint8_t ReadRegister(Machine& m, int r) {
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
}

// One link register read of the bus status, as the driver's REQ wait makes it:
// save, address phase, strobe, two status reads, restore (14 accesses).
uint8_t NibbleReadBusStatus(Machine& m) {
    m.InterruptMaskChanged(true);
    const uint8_t data = m.InByte(kBase);
    const uint8_t control = m.InByte(kBase + 2);
    m.OutByte(kBase + 2, 0x04);
    const uint8_t status = ReadRegister(m, 4);
    m.OutByte(kBase + 2, static_cast<uint8_t>(control | 0x08));
    m.OutByte(kBase, data);
    m.InterruptMaskChanged(false);
    return status;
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

// Selects target 0, sends a six-byte CDB by hand and waits for the data
// phase; then starts DMA in it, enters EPP mode and chooses the block
// register, the data lines turned as the direction needs.
void StartEppBlock(Machine& m, bool dataIn) {
    WriteRegister(m, 0, 0x81);
    WriteRegister(m, 1, 0x05);
    while (!(ReadRegister(m, 4) & 0x40)) m.Stall(5);
    WriteRegister(m, 1, 0x01);
    for (int i = 0; i < 6; ++i) {
        while ((ReadRegister(m, 4) & 0x20) == 0) m.Stall(5);
        WriteRegister(m, 3, 2);
        WriteRegister(m, 0, 0x08);
        WriteRegister(m, 1, 0x11);
        while (ReadRegister(m, 4) & 0x20) m.Stall(5);
        WriteRegister(m, 1, 0x01);
    }
    const uint8_t phase = dataIn ? 0x24 : 0x20;  // REQ, with I/O for data in
    while ((ReadRegister(m, 4) & 0x3C) != phase) m.Stall(5);
    WriteRegister(m, 3, dataIn ? 1 : 0);
    WriteRegister(m, 2, 0x22);
    WriteRegister(m, 5, 0xFF);
    m.OutByte(kBase, 0x20);
    m.OutByte(kBase + 2, 0x04);
    m.OutByte(kBase + 2, 0x06);
    m.OutByte(kBase + 2, 0x04);
    m.OutByte(kBase + 3, 6);
    if (dataIn) {
        m.OutByte(kBase + 2, 0x24);
        m.InByte(kBase + 4);  // priming
    }
}

// Leaves EPP mode and DMA, then takes status and message by hand: the bus
// is free again.
void EndEppBlock(Machine& m) {
    m.OutByte(kBase + 2, 0x04);
    m.OutByte(kBase + 2, 0x00);  // nInit: the link goes idle
    m.OutByte(kBase + 2, 0x04);
    WriteRegister(m, 2, 0x00);
    WriteRegister(m, 1, 0x00);
    for (int i = 0; i < 2; ++i) {
        while ((ReadRegister(m, 4) & 0x24) != 0x24) m.Stall(5);
        WriteRegister(m, 3, i == 0 ? 3 : 7);
        WriteRegister(m, 1, 0x11);
        while (ReadRegister(m, 4) & 0x20) m.Stall(5);
        WriteRegister(m, 1, 0x00);
    }
}

// 64 KiB in one EPP string access, to or from a target that takes or gives
// it at once, with the controller in DMA mode (and the FIFO primed for a
// read). Host instructions per byte: run under callgrind with
//   --toggle-collect='orvane::sim::Machine::InBytes*' (OutBytes* for the write)
// and divide the instructions by 65536 times the iterations.
void EppBlock64KiB(benchmark::State& state, bool dataIn) {
    constexpr uint32_t kLength = 64 * 1024;
    MachineConfig c = PollMachine();
    Script script = Script().Command(6);
    if (dataIn)
        script.DataInPattern(kLength);
    else
        script.DataOut(kLength);
    c.targets[0] = DeviceConfig{.kind = DeviceKind::Scripted,
                                .scripts = {script.Status(0).Message({0x00})}};
    Machine m(c);
    std::vector<uint8_t> buffer(kLength);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 7);
    uint64_t cycles = 0;
    m.InterruptMaskChanged(true);
    for (auto _ : state) {
        state.PauseTiming();
        StartEppBlock(m, dataIn);
        const uint64_t before = m.Counters().Cycles();
        state.ResumeTiming();
        if (dataIn)
            m.InBytes(kBase + 4, buffer.data(), kLength);
        else
            m.OutBytes(kBase + 4, buffer.data(), kLength);
        state.PauseTiming();
        cycles += m.Counters().Cycles() - before;
        benchmark::DoNotOptimize(buffer.data());
        EndEppBlock(m);
        state.ResumeTiming();
    }
    m.OutByte(kBase + 2, 0x0C);  // the port as power-on left it
    m.OutByte(kBase, 0x00);
    m.InterruptMaskChanged(false);
    // A transfer that broke a rule measured the wrong path.
    if (m.Checks().Violations() != 0) state.SkipWithError(m.Checks().Summary().c_str());
    state.SetItemsProcessed(static_cast<int64_t>(cycles));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLength);
}

void BM_EppBlockRead64KiB(benchmark::State& state) { EppBlock64KiB(state, true); }
BENCHMARK(BM_EppBlockRead64KiB);

void BM_EppBlockWrite64KiB(benchmark::State& state) { EppBlock64KiB(state, false); }
BENCHMARK(BM_EppBlockWrite64KiB);

}  // namespace
}  // namespace orvane::sim

BENCHMARK_MAIN();
