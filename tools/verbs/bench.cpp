// bench: the four link modes side by side on READ(10), each on a machine
// whose parallel port gives the driver that mode and no better.
#include <chrono>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/block_device.h"
#include "tools/command_outcome.h"
#include "tools/link_mode_names.h"
#include "tools/run_context.h"
#include "tools/text_format.h"
#include "tools/verbs/bench.h"
#include "tools/verbs/flag_set.h"

namespace orvane::tools {
namespace {

constexpr uint32_t kMostRepeats = 10'000;

// Port kind to the mode it leaves the driver: spp nibble, split split,
// ps2 byte, epp EPP.
constexpr sim::PortKind kPortKinds[] = {sim::PortKind::Spp, sim::PortKind::Split,
                                        sim::PortKind::Ps2, sim::PortKind::Epp};
constexpr uint32_t kTransferSizes[] = {4 * 1024, 64 * 1024};
constexpr uint16_t kBenchBase = 0x378;

struct Measurement {
    uint64_t virtualNs = 0;
    uint64_t cycles = 0;
    uint64_t blockNs = 0;  // virtual time inside the link's block transfers
    double hostSeconds = 0;
    // The port driver's figures of the longest call: its stalls added up,
    // and its longest stretch with interrupts masked.
    host::CallFigures longest;
};

std::string Microseconds(uint64_t nanoseconds) {
    return fmt::format("{:.1f}", static_cast<double>(nanoseconds) / 1000.0);
}

// Sums the virtual time the link spends inside block transfers, from the
// address byte that starts one to its last byte: the share of a command that
// moves data, against the phase passes and register traffic around it.
class BlockTimeMeter final : public sim::Observer {
public:
    void OnLinkEvent(const sim::LinkEvent& event) override {
        if (event.kind == sim::LinkEventKind::BlockStart) {
            start_ = event.time;
        } else if (event.kind == sim::LinkEventKind::BlockEnd) {
            total_ += event.time - start_;
        }
    }
    uint64_t Total() const { return total_; }

private:
    uint64_t start_ = 0;
    uint64_t total_ = 0;
};

Measurement MeasureReads(Session& session, const DeviceAddress& address,
                         const BlockGeometry& geometry, uint32_t bytes, uint32_t repeat) {
    const uint64_t blocks = bytes / geometry.blockLength;
    RequireRange(geometry, 0, blocks);
    Measurement measured;
    BlockTimeMeter meter;
    session.Machine().AttachObserver(&meter);
    const uint64_t virtualStart = session.Machine().Now();
    const uint64_t cyclesStart = session.Machine().Counters().Cycles();
    const auto hostStart = std::chrono::steady_clock::now();
    (void)session.Port().TakeLongestCalls();
    for (uint32_t i = 0; i < repeat; ++i) {
        // Successive reads walk the device so that no two are alike.
        const uint64_t lba = (i * blocks) % (geometry.blocks - blocks + 1);
        const host::ReadResult result = session.Helpers().Read(
            address.id, static_cast<uint32_t>(lba), static_cast<uint32_t>(blocks),
            geometry.blockLength, address.lun);
        RequireSuccess(result.command, fmt::format("READ(10) of {} bytes", bytes));
    }
    measured.hostSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - hostStart).count();
    measured.virtualNs = session.Machine().Now() - virtualStart;
    measured.cycles = session.Machine().Counters().Cycles() - cyclesStart;
    measured.blockNs = meter.Total();
    measured.longest = session.Port().TakeLongestCalls();
    session.Machine().AttachObserver(nullptr);
    return measured;
}

// TEST UNIT READY: the figures of a call with no data. The first command
// after the probe's reset meets UNIT ATTENTION and its sense: that one is
// not measured.
host::CallFigures MeasureTestUnitReady(Session& session, const DeviceAddress& address) {
    (void)session.Helpers().TestUnitReady(address.id, address.lun);
    (void)session.Port().TakeLongestCalls();
    const host::CommandResult result = session.Helpers().TestUnitReady(address.id, address.lun);
    RequireSuccess(result, "TEST UNIT READY");
    return session.Port().TakeLongestCalls();
}

}  // namespace

void AddBenchFlags(FlagSet& verb, BenchFlags& flags) {
    verb.Option("-t,--id", flags.address.id, "SCSI id of the disk to read (default 0)")
        .Within(0, 7);
    verb.Option("--repeat", flags.repeat, "Reads of each size per link mode (default 8)")
        .Within(uint32_t{1}, kMostRepeats);
}

void RunBench(const BenchFlags& flags, RunContext& run) {
    if (!run.Flags().machine.ports.empty()) {
        throw ToolError(ExitCode::Usage,
                        "bench builds its own ports, one machine per link mode; drop --port");
    }
    Table table({{"link mode"},
                 {"port"},
                 {"read", Table::Align::Right},
                 {"virtual rate", Table::Align::Right},
                 {"accesses/byte", Table::Align::Right},
                 {"moving data", Table::Align::Right},
                 {"stall/call us", Table::Align::Right},
                 {"masked us", Table::Align::Right},
                 {"host ms/read", Table::Align::Right}});
    Table calls({{"link mode"},
                 {"routine"},
                 {"stall/call us", Table::Align::Right},
                 {"masked us", Table::Align::Right}});
    nlohmann::json rows = nlohmann::json::array();
    nlohmann::json routines = nlohmann::json::array();
    for (const sim::PortKind kind : kPortKinds) {
        sim::MachineConfig config = BuildMachineConfig(run.Flags().machine);
        config.ports = {sim::PortConfig{.base = kBenchBase, .kind = kind, .adapter = true}};
        const std::string portName = PortKindName(kind);
        Session& session = run.OpenMachine(config, run.Flags().machine.options, portName + " port");
        const std::string mode = LinkModeName(session.Adapter().LinkMode);
        // The probe is HwFindAdapter, the first call the port driver made.
        const host::RoutineFigures& probe = session.Port().Contract().Figures().at("HwFindAdapter");
        const host::CallFigures unitReady = MeasureTestUnitReady(session, flags.address);
        calls.AddRow({mode, "probe (HwFindAdapter)", std::to_string(probe.longestStallTotalUs),
                      Microseconds(probe.longestMaskedNs)});
        calls.AddRow({mode, "TEST UNIT READY", std::to_string(unitReady.stallTotalUs),
                      Microseconds(unitReady.longestMaskedNs)});
        routines.push_back({{"link_mode", mode},
                            {"routine", "probe"},
                            {"stall_total_us", probe.longestStallTotalUs},
                            {"longest_masked_ns", probe.longestMaskedNs}});
        routines.push_back({{"link_mode", mode},
                            {"routine", "test_unit_ready"},
                            {"stall_total_us", unitReady.stallTotalUs},
                            {"longest_masked_ns", unitReady.longestMaskedNs}});
        const BlockGeometry geometry = ReadGeometry(session, flags.address);
        for (const uint32_t bytes : kTransferSizes) {
            const Measurement m =
                MeasureReads(session, flags.address, geometry, bytes, flags.repeat);
            const uint64_t total = uint64_t{bytes} * flags.repeat;
            const double virtualKbs = m.virtualNs == 0 ? 0.0
                                                       : static_cast<double>(total) * 1e6 /
                                                             static_cast<double>(m.virtualNs);
            const double perByte = static_cast<double>(m.cycles) / static_cast<double>(total);
            const double hostMs = m.hostSeconds * 1000.0 / flags.repeat;
            const double dataShare = m.virtualNs == 0 ? 0.0
                                                      : static_cast<double>(m.blockNs) /
                                                            static_cast<double>(m.virtualNs);
            table.AddRow({mode, portName, HumanSize(bytes), HumanRate(virtualKbs * 1000.0),
                          fmt::format("{:.2f}", perByte),
                          fmt::format("{:.1f} %", dataShare * 100.0),
                          std::to_string(m.longest.stallTotalUs),
                          Microseconds(m.longest.longestMaskedNs), fmt::format("{:.3f}", hostMs)});
            rows.push_back({{"link_mode", mode},
                            {"port", portName},
                            {"bytes", bytes},
                            {"repeat", flags.repeat},
                            {"virtual_ns", m.virtualNs},
                            {"virtual_kb_per_second", virtualKbs},
                            {"accesses", m.cycles},
                            {"accesses_per_byte", perByte},
                            {"block_transfer_ns", m.blockNs},
                            {"block_transfer_share", dataShare},
                            {"longest_call_stall_total_us", m.longest.stallTotalUs},
                            {"longest_call_masked_ns", m.longest.longestMaskedNs},
                            {"host_ms_per_read", hostMs}});
        }
    }
    run.Close();
    if (run.Out().Json()) {
        run.Out().Doc()["bench"] = rows;
        run.Out().Doc()["routines"] = routines;
    } else {
        run.Out().Text() << fmt::format("READ(10) from id {}, {} of each size per link mode\n",
                                        flags.address.id, Counted(flags.repeat, "read"))
                         << table.Render()
                         << "\nper miniport routine call, the longest: its stalls added up, its "
                            "longest stretch with interrupts masked\n"
                         << calls.Render();
    }
}

}  // namespace orvane::tools
