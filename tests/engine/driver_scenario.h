// One small scenario: the driver loaded by the stand-in port driver on a
// simulated machine, a request or two, and at the end the proof that neither
// the machine's checks nor the port driver's contract checks saw anything
// (unless the scenario names the one check it expects to trip).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <span>

#include "frame/records.h"
#include "host/class_helpers.h"
#include "host/port_driver.h"
#include "sim/machine/machine.h"
#include "sim/machine/port_bases.h"
#include "hardware/ppdev_port_bus.h"
#include "hardware/simulated_parport.h"
#if ORVANE_IMAGE_RUNNER
#include "image/image_runner.h"
#endif

namespace orvane::test {

// A port whose reads go wrong now and then: given each byte read and its
// port, returns what the processor sees instead.
using ReadFault = std::function<uint8_t(uint16_t port, uint8_t value)>;

// Forwards everything to the machine and lets the fault change each byte
// read. Only a scenario with a fault puts it between the driver and the
// machine.
class FaultyReadBus final : public hosted::PortBus {
public:
    FaultyReadBus(hosted::PortBus& machine, ReadFault fault)
        : machine_(machine), fault_(std::move(fault)) {}
    // Defined with the fixture, which keeps the libraries' optimisation: an
    // inline body here would also be compiled, unoptimised, into every test
    // source, and the linker may take that copy for the whole program.
    uint8_t InByte(uint16_t port) override;
    void OutByte(uint16_t port, uint8_t value) override;
    uint16_t InWord(uint16_t port) override;
    void InBytes(uint16_t port, uint8_t* buffer, uint32_t count) override;
    void OutBytes(uint16_t port, const uint8_t* buffer, uint32_t count) override;
    void SettlingPause() override;
    void CountdownLoop(uint32_t turns) override;
    void Stall(uint32_t microseconds) override;
    void InterruptMaskChanged(bool masked) override;
    void InterruptMaskViolated(hosted::MaskViolation violation) override;
    void InterruptMaskIs(bool masked) override;
    hosted::DataPhaseRecord* DataPhases() override;
    std::optional<uint64_t> NowNs() override;
    void Idle(uint64_t nanoseconds) override;
    uint64_t TakeLongestMaskedNs() override;

private:
    hosted::PortBus& machine_;
    ReadFault fault_;
};

// Every port access folded into one number, with the virtual time of each:
// two runs with equal digests made the same accesses at the same times.
struct AccessDigest {
    uint64_t count = 0;
    uint64_t hash = 14695981039346656037ull;

    void Add(const sim::PortAccess& access) {
        ++count;
        for (uint64_t word : {access.time, uint64_t{access.port}, uint64_t{access.value},
                              uint64_t{access.write}}) {
            hash = (hash ^ word) * 1099511628211ull;
        }
    }
};

// Link and bus events from the moment a scenario starts recording.
class EventRecorder final : public sim::Observer {
public:
    // Which parallel-port bases were written to, in the order first touched;
    // recorded always, from power-on.
    // Defined with the fixture, for the reason FaultyReadBus gives.
    void OnPortAccess(const sim::PortAccess& access) override;
    void OnLinkEvent(const sim::LinkEvent& event) override;
    void OnBusEvent(const sim::BusEvent& event) override;
    // The events kept, in order. A scenario that waits out a full bound
    // makes tens of millions of them and looks at none: past kKept of a kind
    // the rest are only counted as passed over, and reading what is kept
    // then fails the scenario instead of answering from a part.
    const std::vector<sim::LinkEvent>& Link() const;
    const std::vector<sim::BusEvent>& Bus() const;
    // Controller register writes of one register, in order.
    std::vector<uint8_t> Writes(uint8_t reg) const;
    size_t Count(sim::LinkEventKind kind) const;
    size_t Reads(uint8_t reg) const;

    bool recording = false;
    AccessDigest accesses;  // always, while attached
    std::vector<uint16_t> basesWritten;

    // Drops what was kept and records from now on.
    void Restart() {
        link_.clear();
        bus_.clear();
        passedOver_ = false;
        recording = true;
    }

    static constexpr size_t kKept = size_t{1} << 20;

private:
    std::vector<sim::LinkEvent> link_;
    std::vector<sim::BusEvent> bus_;
    bool passedOver_ = false;
};

// The id the scripted target of most scenarios answers at.
inline constexpr uint8_t kScriptedId = 2;

// 36 bytes of standard INQUIRY data with this peripheral byte.
std::vector<uint8_t> InquiryBytes(uint8_t peripheral);
// What a scripted target does for the port driver's bus scan: a plain
// INQUIRY of LUN 0 answered as a processor device, so no INQUIRY stays
// pending, and one of each further LUN answered as no unit.
sim::Script ScanAnswer();
sim::Script NoUnitAnswer();
// The INQUIRYs the scan asks of a target that answers: LUNs 0 to 7.
inline constexpr int kScanExchanges = 8;
// One port of this kind at 0x378 with the adapter; a scripted target at
// kScriptedId that answers the scan and then plays these scripts.
sim::MachineConfig ScriptedMachine(std::vector<sim::Script> scripts,
                                   sim::PortKind kind = sim::PortKind::Epp);

// Equal byte strings, or where they first differ.
testing::AssertionResult SameBytes(std::span<const uint8_t> actual,
                                   std::span<const uint8_t> expected);

// An execute request for one target, LUN 0.
void FillExecute(host::Request& request, uint8_t target, std::vector<uint8_t> cdb,
                 void* buffer = nullptr, uint32_t length = 0);

// The scenarios run on the hosted build of the driver, or, with
// ORVANE_SCENARIO_IMAGE naming a shipped orvane.sys, on that image in the
// image runner. With ORVANE_SCENARIO_DIGESTS naming a file, each scenario
// writes one line there when it ends: its port-access digest, the virtual
// time, each request's outcome and data, and the error log. The same
// scenarios on the hosted build and on an image must write the same lines,
// and so must they with ORVANE_SCENARIO_PER_BYTE set, every EPP block byte
// then moved byte by byte rather than in block runs (sim/adapter/block_run.h).
// With ORVANE_SCENARIO_THROUGH_PPDEV set, the driver reaches the adapter's
// port through the parallel-port device backend (hardware/ppdev_port_bus.h)
// and the device's calls reach the machine's port (SimulatedParport); the
// accesses digested are then the driver's own, as it made them.
class DriverScenario {
public:
    // Loads the driver; the link and bus events of the load are kept until
    // the first Run.
    explicit DriverScenario(const sim::MachineConfig& config,
                            std::optional<std::string> options = std::nullopt,
                            ReadFault fault = {});
    ~DriverScenario();

    sim::Machine& Machine() { return *machine_; }
    host::PortDriver& Port() { return *port_; }
    // The stalls of this length the last Run made (the engine's 530 us
    // passes, a block pause, a wait's polls).
    uint64_t Stalls(uint32_t microseconds) const {
        return port_->Stalls().Of(microseconds) - stallsBeforeRun_.Of(microseconds);
    }
    EventRecorder& Events() { return events_; }
    HW_DEVICE_EXTENSION& Adapter();
    SPECIFIC_LU_EXTENSION* Unit(uint8_t target);
    host::ClassHelpers Helpers() { return host::ClassHelpers(*port_); }

    // Submits with counters and recording reset, so what follows is this
    // request's alone. Link and bus events are kept only when recorded: the
    // full-count scenarios make tens of millions of them, and run with no
    // observer attached.
    host::RequestState Run(host::Request& request, bool record = true);
    // The error-log entries the last Run made.
    std::vector<host::ErrorLogEntry> RunLog() const;
    // The virtual time the last Run took.
    uint64_t LastRunNs() const { return lastRunNs_; }
    std::chrono::nanoseconds LastRunHostTime() const { return lastRunHost_; }

    // The unique id the driver logs for its adapter: the adapter record's
    // address as the driver sees it (in the image's memory for an image).
    ULONG AdapterLogId();

    // The one machine check this scenario breaks on purpose; the destructor
    // then insists that it was broken and nothing else was.
    void ExpectCheck(sim::CheckKind kind) { expectedCheck_ = kind; }
    // The one port driver contract check this scenario breaks on purpose.
    void ExpectViolation(host::Violation kind) { expectedViolation_ = kind; }

private:
    void WriteDigest();

    // Through the ppdev backend a control write that changes both the
    // direction and the strobe lines takes two writes (ppdev_port_bus.h),
    // one I/O cycle more than the driver's one. The scenario's clock leaves
    // those cycles out, so that everything else the backend does shows in
    // the times; the splits are counted apart.
    uint64_t Now() const;
    uint64_t SplitNs() const;

    // The recorder fed through the ppdev backend: the accesses at the port it
    // maps as the driver made them (from the backend), everything else from
    // the machine, all on the scenario's clock.
    class ThroughPpdev {
    public:
        ThroughPpdev(EventRecorder& recorder, const DriverScenario& scenario)
            : fromBackend(*this), fromMachine(*this), recorder_(recorder), scenario_(scenario) {}
        // Defined with the fixture, for the reason FaultyReadBus gives.
        struct FromBackend final : sim::Observer {
            explicit FromBackend(ThroughPpdev& view) : view(view) {}
            void OnPortAccess(const sim::PortAccess& access) override;
            ThroughPpdev& view;
        } fromBackend;
        struct FromMachine final : sim::Observer {
            explicit FromMachine(ThroughPpdev& view) : view(view) {}
            void OnPortAccess(const sim::PortAccess& access) override;
            void OnLinkEvent(const sim::LinkEvent& event) override;
            void OnBusEvent(const sim::BusEvent& event) override;
            ThroughPpdev& view;
        } fromMachine;

    private:
        void Access(sim::PortAccess access);
        EventRecorder& recorder_;
        const DriverScenario& scenario_;
    };
    // Attaches the recorder, or (nullptr) detaches it.
    void Record(sim::Observer* recorder);

    std::unique_ptr<sim::Machine> machine_;
    EventRecorder events_;
    std::unique_ptr<hardware::SimulatedParport> parport_;  // only through ppdev
    std::unique_ptr<hardware::PpdevPortBus> ppdev_;
    std::unique_ptr<ThroughPpdev> through_;
    std::unique_ptr<FaultyReadBus> faulty_;  // only with a fault
#if ORVANE_IMAGE_RUNNER
    std::unique_ptr<image::ImageRunner> runner_;
#endif
    std::vector<std::string> runOutcomes_;
    std::unique_ptr<host::PortDriver> port_;
    std::optional<sim::CheckKind> expectedCheck_;
    std::optional<host::Violation> expectedViolation_;
    size_t logStart_ = 0;
    host::StallCounts stallsBeforeRun_;
    uint64_t lastRunNs_ = 0;
    std::chrono::nanoseconds lastRunHost_{0};
};

}  // namespace orvane::test
