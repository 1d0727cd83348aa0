// Port accesses per host second through the shipped image (in the image
// runner) against the hosted build of the driver, on the same machine: a
// TEST UNIT READY and a 64 KiB READ(10), in EPP and in nibble mode. One run,
// printed as a table; the start-up of each machine is not counted.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "frame/port_routines.h"
#include "host/class_helpers.h"
#include "host/port_driver.h"
#include "image/image_runner.h"
#include "sim/machine/machine.h"

namespace {

using namespace orvane;

// Both drivers run the same repeat counts, so a hosted row and an image row cover the same work;
// the rates are per second, so the two commands need not share a count.
constexpr int kTestUnitReadyRepeats = 200;
constexpr int kReadRepeats = 4;
constexpr uint32_t kReadBlocks = 128;  // 64 KiB of 512-byte blocks

struct Figures {
    uint64_t accesses = 0;
    double seconds = 0;
    // Gives 0 when no time was measured, so a caller that divides by a rate has to test it first.
    double Rate() const { return seconds > 0 ? static_cast<double>(accesses) / seconds : 0; }
};

struct Row {
    Figures testUnitReady, read;
};

// Builds a fresh machine and port driver for each call, loads either the image's entry or the
// hosted DriverEntry, then times both commands on it. Any failure throws, so a returned row is
// always complete.
Row Measure(sim::PortKind kind, const std::optional<std::filesystem::path>& image) {
    sim::MachineConfig config = sim::DefaultMachineConfig();
    config.ports = {sim::PortConfig{0x378, kind, true}};
    sim::Machine machine(config);
    host::PortDriver port(machine, std::nullopt);
    // Held at function scope because the entry handed to Load comes from the runner, which has to
    // live as long as commands go through it.
    std::unique_ptr<image::ImageRunner> runner;
    if (image) runner = std::make_unique<image::ImageRunner>(*image, std::cerr);
    port.Load(runner ? runner->Entry() : &DriverEntry);
    if (!port.AdapterReady()) throw std::runtime_error("no adapter");
    host::ClassHelpers helpers(port);

    // The access counter is read before the clock starts and after it stops, so reading it costs
    // no measured time. Taking the difference leaves out the accesses made while loading.
    auto time = [&](int repeats, auto&& work) {
        Figures figures;
        const uint64_t before = machine.Counters().Cycles();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < repeats; ++i) work();
        figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        figures.accesses = machine.Counters().Cycles() - before;
        return figures;
    };
    Row row;
    row.testUnitReady = time(kTestUnitReadyRepeats, [&] {
        if (!helpers.TestUnitReady(0).Ok()) throw std::runtime_error("TEST UNIT READY failed");
    });
    row.read = time(kReadRepeats, [&] {
        if (!helpers.Read(0, 0, kReadBlocks, 512).command.Ok()) throw std::runtime_error("READ failed");
    });
    // Looked at only after both timings, so it adds nothing to the figures.
    if (!port.Contract().Clean() || machine.Checks().Violations() != 0) {
        throw std::runtime_error("a check or the contract was broken during the run");
    }
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path image = argc > 1 ? argv[1] : ORVANE_BENCH_IMAGE;
    std::printf("%-7s %-18s %-7s %12s %10s %14s %8s\n", "mode", "command", "driver", "accesses", "host s",
                "accesses/s", "share");
    try {
        // Both drivers are measured before a mode's rows are printed; a failure in the second mode
        // still leaves the first mode's rows on the output.
        for (const auto& [kind, mode] : {std::pair{sim::PortKind::Epp, "EPP"}, std::pair{sim::PortKind::Spp, "nibble"}}) {
            const Row hosted = Measure(kind, std::nullopt);
            const Row shipped = Measure(kind, image);
            // The share is the image's rate over the hosted one: 500,000 against 2,000,000
            // accesses a second prints 0.250.
            auto print = [&](const char* command, const Figures& h, const Figures& s) {
                std::printf("%-7s %-18s %-7s %12llu %10.4f %14.0f %8s\n", mode, command, "hosted",
                            static_cast<unsigned long long>(h.accesses), h.seconds, h.Rate(), "1");
                std::printf("%-7s %-18s %-7s %12llu %10.4f %14.0f %8.3f\n", mode, command, "image",
                            static_cast<unsigned long long>(s.accesses), s.seconds, s.Rate(),
                            h.Rate() > 0 ? s.Rate() / h.Rate() : 0);
            };
            print("TEST UNIT READY", hosted.testUnitReady, shipped.testUnitReady);
            print("READ(10) 64 KiB", hosted.read, shipped.read);
        }
    } catch (const std::exception& error) {
        std::cerr << "image_bench: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
