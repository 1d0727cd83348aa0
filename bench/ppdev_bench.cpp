// Port accesses per host second through the parallel-port device backend
// (the driver's accesses become the device's calls, answered by the
// machine's port) against the driver on the machine directly: a TEST UNIT
// READY and a 64 KiB READ(10) in EPP, byte and nibble mode. One run, printed
// as a table with the device calls (on a real port, system calls) per
// access; the start-up of each machine is not counted. Last, what one
// system call like the device's costs on this machine (an ioctl on a pipe):
// on a real port each access costs that on top of its I/O cycle.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <sys/ioctl.h>
#include <unistd.h>

#include "frame/port_routines.h"
#include "hardware/ppdev_port_bus.h"
#include "hardware/simulated_parport.h"
#include "host/class_helpers.h"
#include "host/port_driver.h"
#include "sim/machine/machine.h"

namespace {

using namespace orvane;

constexpr uint16_t kBase = 0x378;
constexpr int kTestUnitReadyRepeats = 2000;
constexpr int kReadRepeats = 40;
constexpr uint32_t kReadBlocks = 128;  // 64 KiB of 512-byte blocks

struct Figures {
    uint64_t accesses = 0;  // at the machine's ports
    uint64_t calls = 0;     // the device's, through the backend
    uint64_t driverAccesses = 0;
    double seconds = 0;
    double Rate() const { return seconds > 0 ? static_cast<double>(accesses) / seconds : 0; }
    double CallsPerAccess() const {
        return driverAccesses > 0 ? static_cast<double>(calls) / static_cast<double>(driverAccesses) : 0;
    }
};

struct Row {
    Figures testUnitReady, read;
};

Row Measure(sim::PortKind kind, bool throughPpdev) {
    sim::MachineConfig config = sim::DefaultMachineConfig();
    config.ports = {sim::PortConfig{kBase, kind, true}};
    sim::Machine machine(config);
    std::unique_ptr<hardware::SimulatedParport> device;
    std::unique_ptr<hardware::PpdevPortBus> ppdev;
    if (throughPpdev) {
        device = std::make_unique<hardware::SimulatedParport>(machine, kBase, kind == sim::PortKind::Epp);
        ppdev = std::make_unique<hardware::PpdevPortBus>(*device, kBase, machine);
    }
    hosted::PortBus& bus = ppdev ? static_cast<hosted::PortBus&>(*ppdev) : machine;
    host::PortDriver port(bus, std::nullopt);
    port.Load(&DriverEntry);
    if (!port.AdapterReady()) throw std::runtime_error("no adapter");
    host::ClassHelpers helpers(port);

    auto time = [&](int repeats, auto&& work) {
        Figures figures;
        const uint64_t before = machine.Counters().Cycles();
        const hardware::PpdevPortBus::Counts tallyBefore = ppdev ? ppdev->Tally() : hardware::PpdevPortBus::Counts{};
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < repeats; ++i) work();
        figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        figures.accesses = machine.Counters().Cycles() - before;
        if (ppdev) {
            figures.calls = ppdev->Tally().calls - tallyBefore.calls;
            figures.driverAccesses = ppdev->Tally().accesses - tallyBefore.accesses;
        }
        return figures;
    };
    Row row;
    row.testUnitReady = time(kTestUnitReadyRepeats, [&] {
        if (!helpers.TestUnitReady(0).Ok()) throw std::runtime_error("TEST UNIT READY failed");
    });
    row.read = time(kReadRepeats, [&] {
        if (!helpers.Read(0, 0, kReadBlocks, 512).command.Ok()) throw std::runtime_error("READ failed");
    });
    if (!port.Contract().Clean() || machine.Checks().Violations() != 0) {
        throw std::runtime_error("a check or the contract was broken during the run");
    }
    return row;
}

// Nanoseconds one ioctl takes here, over many.
double SystemCallNs() {
    constexpr int kCalls = 1'000'000;
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("no pipe");
    int pending = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) ::ioctl(fds[0], FIONREAD, &pending);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    ::close(fds[0]);
    ::close(fds[1]);
    return ns / kCalls;
}

}  // namespace

int main() {
    std::printf("%-7s %-16s %-7s %12s %9s %13s %7s %11s\n", "mode", "command", "path", "accesses", "host s",
                "accesses/s", "share", "calls/acc");
    try {
        for (const auto& [kind, mode] : {std::pair{sim::PortKind::Epp, "EPP"}, std::pair{sim::PortKind::Ps2, "byte"},
                                         std::pair{sim::PortKind::Spp, "nibble"}}) {
            const Row direct = Measure(kind, false);
            const Row ppdev = Measure(kind, true);
            auto print = [&](const char* command, const Figures& d, const Figures& p) {
                std::printf("%-7s %-16s %-7s %12llu %9.4f %13.0f %7s %11s\n", mode, command, "direct",
                            static_cast<unsigned long long>(d.accesses), d.seconds, d.Rate(), "1", "-");
                std::printf("%-7s %-16s %-7s %12llu %9.4f %13.0f %7.3f %11.4f\n", mode, command, "ppdev",
                            static_cast<unsigned long long>(p.accesses), p.seconds, p.Rate(),
                            d.Rate() > 0 ? p.Rate() / d.Rate() : 0, p.CallsPerAccess());
            };
            print("TEST UNIT READY", direct.testUnitReady, ppdev.testUnitReady);
            print("READ(10) 64 KiB", direct.read, ppdev.read);
        }
        std::printf("one system call here (ioctl FIONREAD on a pipe): %.0f ns\n", SystemCallNs());
    } catch (const std::exception& error) {
        std::cerr << "ppdev_bench: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
