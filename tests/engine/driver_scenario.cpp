#include "tests/engine/driver_scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include <fmt/format.h>

#include "engine/phase_engine.h"
#include "frame/port_routines.h"

namespace orvane::test {

uint8_t FaultyReadBus::InByte(uint16_t port) { return fault_(port, machine_.InByte(port)); }
void FaultyReadBus::OutByte(uint16_t port, uint8_t value) { machine_.OutByte(port, value); }
uint16_t FaultyReadBus::InWord(uint16_t port) { return machine_.InWord(port); }
void FaultyReadBus::InBytes(uint16_t port, uint8_t* buffer, uint32_t count) {
    machine_.InBytes(port, buffer, count);
    for (uint32_t i = 0; i < count; ++i) buffer[i] = fault_(port, buffer[i]);
}
void FaultyReadBus::OutBytes(uint16_t port, const uint8_t* buffer, uint32_t count) {
    machine_.OutBytes(port, buffer, count);
}
void FaultyReadBus::SettlingPause() { machine_.SettlingPause(); }
void FaultyReadBus::CountdownLoop(uint32_t turns) { machine_.CountdownLoop(turns); }
void FaultyReadBus::Stall(uint32_t microseconds) { machine_.Stall(microseconds); }
void FaultyReadBus::InterruptMaskChanged(bool masked) { machine_.InterruptMaskChanged(masked); }
void FaultyReadBus::InterruptMaskViolated(hosted::MaskViolation violation) {
    machine_.InterruptMaskViolated(violation);
}
void FaultyReadBus::InterruptMaskIs(bool masked) { machine_.InterruptMaskIs(masked); }
hosted::DataPhaseRecord* FaultyReadBus::DataPhases() { return machine_.DataPhases(); }
std::optional<uint64_t> FaultyReadBus::NowNs() { return machine_.NowNs(); }
void FaultyReadBus::Idle(uint64_t nanoseconds) { machine_.Idle(nanoseconds); }
uint64_t FaultyReadBus::TakeLongestMaskedNs() { return machine_.TakeLongestMaskedNs(); }

void EventRecorder::OnPortAccess(const sim::PortAccess& access) {
    accesses.Add(access);
    if (!access.write) return;
    for (uint16_t base : sim::kParallelPortBases) {
        if (static_cast<uint16_t>(access.port - base) < sim::kPortRegisters &&
            std::find(basesWritten.begin(), basesWritten.end(), base) == basesWritten.end()) {
            basesWritten.push_back(base);
        }
    }
}

void EventRecorder::OnLinkEvent(const sim::LinkEvent& event) {
    if (!recording) return;
    if (link_.size() < kKept) {
        link_.push_back(event);
    } else {
        passedOver_ = true;
    }
}

void EventRecorder::OnBusEvent(const sim::BusEvent& event) {
    if (!recording) return;
    if (bus_.size() < kKept) {
        bus_.push_back(event);
    } else {
        passedOver_ = true;
    }
}

const std::vector<sim::LinkEvent>& EventRecorder::Link() const {
    if (passedOver_) throw std::logic_error("the scenario made more link or bus events than are kept");
    return link_;
}

const std::vector<sim::BusEvent>& EventRecorder::Bus() const {
    if (passedOver_) throw std::logic_error("the scenario made more link or bus events than are kept");
    return bus_;
}

std::vector<uint8_t> EventRecorder::Writes(uint8_t reg) const {
    std::vector<uint8_t> values;
    for (const sim::LinkEvent& e : Link()) {
        if (e.kind == sim::LinkEventKind::RegisterWrite && e.reg == reg) values.push_back(e.value);
    }
    return values;
}

size_t EventRecorder::Count(sim::LinkEventKind kind) const {
    return static_cast<size_t>(
        std::count_if(Link().begin(), Link().end(), [&](const sim::LinkEvent& e) { return e.kind == kind; }));
}

size_t EventRecorder::Reads(uint8_t reg) const {
    return static_cast<size_t>(std::count_if(Link().begin(), Link().end(), [&](const sim::LinkEvent& e) {
        return e.kind == sim::LinkEventKind::RegisterRead && e.reg == reg;
    }));
}

std::vector<uint8_t> InquiryBytes(uint8_t peripheral) {
    std::vector<uint8_t> bytes(36, ' ');
    bytes[0] = peripheral;
    bytes[1] = 0;
    bytes[2] = 2;  // SCSI-2
    bytes[3] = 2;
    // Counts the bytes that follow this one: 36 in all less the first 5 gives 31. It must change
    // with the vector's size.
    bytes[4] = 31;  // additional length
    bytes[5] = bytes[6] = bytes[7] = 0;
    // The three texts are padded to their field widths and copied without a terminator: 8 + 16 + 4
    // bytes fill offsets 8 to 35 exactly.
    std::memcpy(&bytes[8], "ORVANE  ", 8);
    std::memcpy(&bytes[16], "SCRIPTED TARGET ", 16);
    std::memcpy(&bytes[32], "1.0 ", 4);
    return bytes;
}

sim::Script ScanAnswer() {
    return sim::Script().Answer().Command().DataIn(InquiryBytes(0x03)).Status(0x00).Message({0x00}).BusFree();
}

sim::Script NoUnitAnswer() {
    return sim::Script().Answer().Command().DataIn(InquiryBytes(0x7F)).Status(0x00).Message({0x00}).BusFree();
}

sim::MachineConfig ScriptedMachine(std::vector<sim::Script> scripts, sim::PortKind kind) {
    sim::MachineConfig config;
    config.ports = {sim::PortConfig{0x378, kind, true}};
    sim::DeviceConfig& device = config.targets[kScriptedId];
    device.kind = sim::DeviceKind::Scripted;
    device.timing = sim::DefaultTiming(sim::DeviceKind::Scripted);
    device.scripts.push_back(ScanAnswer());
    // The target answered LUN 0, so the scan asks every further LUN.
    for (int lun = 1; lun < kScanExchanges; ++lun) device.scripts.push_back(NoUnitAnswer());
    for (sim::Script& script : scripts) device.scripts.push_back(std::move(script));
    return config;
}

testing::AssertionResult SameBytes(std::span<const uint8_t> actual,
                                   std::span<const uint8_t> expected) {
    const size_t common = std::min(actual.size(), expected.size());
    // The common prefix is compared before the lengths, so a differing byte is reported first: {1,
    // 2, 3} against {1, 9} fails at byte 1, and only {1, 2, 3} against {1, 2} fails on length.
    for (size_t i = 0; i < common; ++i) {
        if (actual[i] != expected[i]) {
            return testing::AssertionFailure()
                   << "byte " << i << " is 0x" << std::hex << int(actual[i]) << ", expected 0x"
                   << int(expected[i]) << std::dec << " (" << actual.size() << " bytes against "
                   << expected.size() << ")";
        }
    }
    if (actual.size() != expected.size()) {
        return testing::AssertionFailure()
               << actual.size() << " bytes, expected " << expected.size();
    }
    return testing::AssertionSuccess();
}

// The SRB keeps the buffer's address, not a copy. The buffer must outlive Run, which reads it
// again after the submit to hash the data.
void FillExecute(host::Request& request, uint8_t target, std::vector<uint8_t> cdb, void* buffer,
                 uint32_t length) {
    SCSI_REQUEST_BLOCK& srb = request.srb;
    // Clears whatever an earlier use of the request left behind, and leaves the path and LUN at 0.
    srb = {};
    srb.Length = sizeof(SCSI_REQUEST_BLOCK);
    srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
    srb.TargetId = target;
    srb.CdbLength = static_cast<UCHAR>(cdb.size());
    // Bounded by the size of the Cdb field, so a longer vector cannot run over the fields after
    // it.
    std::copy_n(cdb.begin(), std::min<size_t>(cdb.size(), sizeof(srb.Cdb)), srb.Cdb);
    srb.DataBuffer = buffer;
    srb.DataTransferLength = length;
    // A scenario's buffer goes whichever way its target moves the data.
    if (buffer != nullptr || length != 0) srb.SrbFlags = SRB_FLAGS_UNSPECIFIED_DIRECTION;
    srb.TimeOutValue = 10;
}

namespace {
// With ORVANE_SCENARIO_PER_BYTE set, every EPP block byte takes the
// machine's per-byte path instead of a block run.
sim::MachineConfig PathOf(sim::MachineConfig config) {
    if (std::getenv("ORVANE_SCENARIO_PER_BYTE") != nullptr) config.blockRuns = false;
    return config;
}

// The port the ppdev backend maps: the adapter's, first in probe order, as
// a user would name the port the adapter hangs on.
const sim::PortConfig* PortThroughPpdev(const sim::MachineConfig& config) {
    if (std::getenv("ORVANE_SCENARIO_THROUGH_PPDEV") == nullptr) return nullptr;
    for (uint16_t base : sim::kParallelPortBases) {
        for (const sim::PortConfig& port : config.ports) {
            if (port.base == base && port.adapter) return &port;
        }
    }
    return config.ports.empty() ? nullptr : &config.ports.front();
}
}  // namespace

DriverScenario::DriverScenario(const sim::MachineConfig& config, std::optional<std::string> options,
                               ReadFault fault)
    : machine_(std::make_unique<sim::Machine>(PathOf(config))) {
    hosted::PortBus* bus = machine_.get();
    if (const sim::PortConfig* port = PortThroughPpdev(config)) {
        parport_ = std::make_unique<hardware::SimulatedParport>(*machine_, port->base,
                                                                port->kind == sim::PortKind::Epp);
        ppdev_ = std::make_unique<hardware::PpdevPortBus>(*parport_, port->base, *machine_);
        through_ = std::make_unique<ThroughPpdev>(events_, *this);
        bus = ppdev_.get();
    }
    Record(&events_);
    if (fault) {
        faulty_ = std::make_unique<FaultyReadBus>(*bus, std::move(fault));
        bus = faulty_.get();
    }
    port_ = std::make_unique<host::PortDriver>(*bus, std::move(options));
    host::DriverEntryRoutine entry = DriverEntry;
#if ORVANE_IMAGE_RUNNER
    if (const char* image = std::getenv("ORVANE_SCENARIO_IMAGE")) {
        runner_ = std::make_unique<image::ImageRunner>(image, std::cerr);
        entry = runner_->Entry();
    }
#endif
    events_.recording = true;
    port_->Load(entry);
    events_.recording = false;
}

DriverScenario::~DriverScenario() {
    const sim::CheckReport& checks = machine_->Checks();
    if (expectedCheck_) {
        EXPECT_GT(checks.Count(*expectedCheck_), 0u) << sim::CheckName(*expectedCheck_);
        EXPECT_TRUE(checks.NoneExcept(*expectedCheck_)) << checks.Describe();
    } else {
        EXPECT_EQ(checks.Violations(), 0u) << checks.Describe();
    }
    const host::ContractReport& contract = port_->Contract();
    const auto described = [&] {
        std::string text;
        for (const std::string& line : contract.Describe()) text += line + "\n";
        return text;
    };
    if (expectedViolation_) {
        EXPECT_GT(contract.Count(*expectedViolation_), 0u) << host::ViolationName(*expectedViolation_);
        EXPECT_EQ(contract.Count(*expectedViolation_), contract.Total()) << described();
    } else {
        EXPECT_TRUE(contract.Clean()) << described();
    }
    WriteDigest();
    port_.reset();
    ppdev_.reset();
#if ORVANE_IMAGE_RUNNER
    runner_.reset();
#endif
    machine_->AttachObserver(nullptr);
}

void DriverScenario::ThroughPpdev::FromBackend::OnPortAccess(const sim::PortAccess& access) {
    view.Access(access);
}

void DriverScenario::ThroughPpdev::FromMachine::OnPortAccess(const sim::PortAccess& access) {
    if (!view.scenario_.ppdev_->Maps(access.port)) view.Access(access);
}

void DriverScenario::ThroughPpdev::FromMachine::OnLinkEvent(const sim::LinkEvent& event) {
    sim::LinkEvent shifted = event;
    shifted.time -= view.scenario_.SplitNs();
    view.recorder_.OnLinkEvent(shifted);
}

void DriverScenario::ThroughPpdev::FromMachine::OnBusEvent(const sim::BusEvent& event) {
    sim::BusEvent shifted = event;
    shifted.time -= view.scenario_.SplitNs();
    view.recorder_.OnBusEvent(shifted);
}

void DriverScenario::ThroughPpdev::Access(sim::PortAccess access) {
    access.time -= scenario_.SplitNs();
    recorder_.OnPortAccess(access);
}

uint64_t DriverScenario::SplitNs() const {
    return ppdev_ ? ppdev_->Tally().splitWrites * machine_->Config().ioCycleNs : 0;
}

uint64_t DriverScenario::Now() const { return machine_->Now() - SplitNs(); }

void DriverScenario::Record(sim::Observer* recorder) {
    if (!through_) {
        machine_->AttachObserver(recorder);
        return;
    }
    machine_->AttachObserver(recorder ? &through_->fromMachine : nullptr);
    ppdev_->SetTrace(recorder ? &through_->fromBackend : nullptr);
}

ULONG DriverScenario::AdapterLogId() {
#if ORVANE_IMAGE_RUNNER
    if (runner_) return runner_->AdapterAddress();
#endif
    return AdapterUniqueId(&Adapter());
}

void DriverScenario::WriteDigest() {
    const char* path = std::getenv("ORVANE_SCENARIO_DIGESTS");
    if (path == nullptr) return;
    // The first scenario of the process starts the file afresh.
    static bool started = false;
    std::ofstream out(path, started ? std::ios::app : std::ios::trunc);
    started = true;
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string line = fmt::format("{}.{}: accesses {} digest {:016x} at {} ns", test->test_suite_name(),
                                   test->name(), events_.accesses.count, events_.accesses.hash, Now());
    for (const std::string& outcome : runOutcomes_) line += "; " + outcome;
    const ULONG adapterId = port_->AdapterReady() ? AdapterLogId() : 0;
    for (const host::ErrorLogEntry& entry : port_->ErrorLog()) {
        line += fmt::format("; log {}:{}:{} code {} id {}", entry.pathId, entry.targetId, entry.lun,
                            entry.errorCode,
                            entry.uniqueId == adapterId ? std::string("adapter")
                                                        : fmt::format("{:#x}", entry.uniqueId));
    }
    out << line << '\n';
}

HW_DEVICE_EXTENSION& DriverScenario::Adapter() {
    HW_DEVICE_EXTENSION* adapter = port_->AdapterRecordAs<HW_DEVICE_EXTENSION>();
    if (adapter == nullptr) throw std::logic_error("no adapter record");
    return *adapter;
}

SPECIFIC_LU_EXTENSION* DriverScenario::Unit(uint8_t target) {
    return static_cast<SPECIFIC_LU_EXTENSION*>(port_->ExistingLogicalUnit(0, target, 0));
}

host::RequestState DriverScenario::Run(host::Request& request, bool record) {
    stallsBeforeRun_ = port_->Stalls();
    events_.Restart();
    events_.recording = record;
    // An unrecorded run needs no observer at all, and without one the
    // machine takes its plain access path: the full-count scenarios then
    // run at the simulator's own speed.
    if (!record) Record(nullptr);
    port_->ClearNotifications();
    logStart_ = port_->ErrorLog().size();
    const uint64_t start = Now();
    const auto hostStart = std::chrono::steady_clock::now();
    const host::RequestState state = port_->Submit(request);
    lastRunHost_ = std::chrono::steady_clock::now() - hostStart;
    lastRunNs_ = Now() - start;
    const SCSI_REQUEST_BLOCK& srb = request.srb;
    uint64_t data = 14695981039346656037ull;
    const auto* bytes = static_cast<const uint8_t*>(srb.DataBuffer);
    for (ULONG i = 0; bytes != nullptr && i < srb.DataTransferLength; ++i) data = (data ^ bytes[i]) * 1099511628211ull;
    runOutcomes_.push_back(fmt::format("run state {} srb {:#04x} scsi {:#04x} data {:016x} in {} ns",
                                       static_cast<int>(state), srb.SrbStatus, srb.ScsiStatus, data,
                                       lastRunNs_));
    events_.recording = false;
    if (!record) Record(&events_);
    return state;
}

std::vector<host::ErrorLogEntry> DriverScenario::RunLog() const {
    const auto& log = port_->ErrorLog();
    // The clamp keeps the start from passing the end if the log is shorter than at the last Run.
    // Before the first Run, logStart_ is 0 and the whole log is returned.
    return {log.begin() + static_cast<std::ptrdiff_t>(std::min(logStart_, log.size())), log.end()};
}

}  // namespace orvane::test
