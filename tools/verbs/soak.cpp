// soak: long runs of random READ(10) and WRITE(10) requests on a disk of its
// own, every byte read compared with a shadow copy of what was written, on
// one machine per link mode (as bench builds them). Each mode ends with a
// read of the whole disk against the shadow, so a write that landed in the
// wrong place shows even where no random read looked. The same seed gives
// the same requests and the same data.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <iostream>
#include <limits>
#include <random>
#include <unistd.h>

#include "tools/adapter_id.h"
#include "tools/block_device.h"
#include "tools/command_outcome.h"
#include "tools/link_mode_names.h"
#include "tools/progress.h"
#include "tools/run_context.h"
#include "tools/text_format.h"
#include "tools/verbs/flag_set.h"
#include "tools/verbs/soak.h"

namespace orvane::tools {
namespace {

constexpr sim::PortKind kPortKinds[] = {sim::PortKind::Spp, sim::PortKind::Split,
                                        sim::PortKind::Ps2, sim::PortKind::Epp};
constexpr uint16_t kSoakBase = 0x378;
// Small enough that the closing whole-disk check stays a fraction of a
// 1 GiB run, large enough that requests scatter.
constexpr uint64_t kSoakDiskBytes = 2ull << 20;
// Up to the adapter's 64 KiB a request, so both short and full-sized
// transfers are in the mix.
constexpr uint32_t kMostBlocksPerRequest = 128;

struct Tally {
    uint64_t reads = 0;
    uint64_t writes = 0;
    uint64_t bytesRead = 0;
    uint64_t bytesWritten = 0;
    uint64_t mismatchedBytes = 0;
    uint64_t mismatchedReads = 0;
    // The closing read of the whole disk, apart from the random requests.
    uint64_t checkReads = 0;
    uint64_t checkBytesRead = 0;
    std::string firstMismatch;
    uint64_t virtualNs = 0;
    double hostSeconds = 0;

    // The random requests' bytes, which --bytes budgets.
    uint64_t Moved() const { return bytesRead + bytesWritten; }
};

class ModeSoak {
public:
    ModeSoak(Session& session, const DeviceAddress& address, std::mt19937_64& random,
             Progress& progress, uint64_t& progressed)
        : session_(session), address_(address), random_(random), progress_(progress),
          progressed_(progressed), geometry_(ReadGeometry(session, address)),
          shadow_(geometry_.Bytes(), 0) {}

    // Random requests until `budget` bytes have moved, then the whole-disk check.
    Tally Run(uint64_t budget) {
        const uint64_t virtualStart = session_.Machine().Now();
        const auto hostStart = std::chrono::steady_clock::now();
        std::uniform_int_distribution<uint32_t> count(1, kMostBlocksPerRequest);
        while (tally_.Moved() < budget) {
            const uint32_t blocks = count(random_);
            std::uniform_int_distribution<uint64_t> start(0, geometry_.blocks - blocks);
            const uint64_t lba = start(random_);
            if (random_() & 1) {
                Write(lba, blocks);
            } else {
                tally_.bytesRead += Read(lba, blocks);
                ++tally_.reads;
            }
        }
        for (uint64_t lba = 0; lba < geometry_.blocks; lba += kMostBlocksPerRequest) {
            tally_.checkBytesRead += Read(lba, static_cast<uint32_t>(std::min<uint64_t>(
                                                   kMostBlocksPerRequest, geometry_.blocks - lba)));
            ++tally_.checkReads;
        }
        tally_.virtualNs = session_.Machine().Now() - virtualStart;
        tally_.hostSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - hostStart).count();
        return tally_;
    }

private:
    void Write(uint64_t lba, uint32_t blocks) {
        std::vector<uint8_t> data(uint64_t{blocks} * geometry_.blockLength);
        for (size_t i = 0; i < data.size(); i += sizeof(uint64_t)) {
            const uint64_t word = random_();
            std::memcpy(data.data() + i, &word, std::min(sizeof word, data.size() - i));
        }
        const host::CommandResult result = session_.Helpers().Write(
            address_.id, static_cast<uint32_t>(lba), data, geometry_.blockLength, address_.lun);
        RequireSuccess(result, fmt::format("WRITE(10) of blocks {} to {}", lba, lba + blocks - 1));
        std::copy(data.begin(), data.end(),
                  shadow_.begin() + static_cast<ptrdiff_t>(lba * geometry_.blockLength));
        ++tally_.writes;
        tally_.bytesWritten += data.size();
        Advance(data.size());
    }

    // Reads the blocks and compares them with the shadow; the bytes read.
    uint64_t Read(uint64_t lba, uint32_t blocks) {
        const host::ReadResult result = session_.Helpers().Read(
            address_.id, static_cast<uint32_t>(lba), blocks, geometry_.blockLength, address_.lun);
        RequireSuccess(result.command,
                       fmt::format("READ(10) of blocks {} to {}", lba, lba + blocks - 1));
        const uint64_t at = lba * geometry_.blockLength;
        const uint64_t length = uint64_t{blocks} * geometry_.blockLength;
        uint64_t differing = length > result.data.size() ? length - result.data.size() : 0;
        for (size_t i = 0; i < std::min<uint64_t>(length, result.data.size()); ++i) {
            if (result.data[i] != shadow_[at + i]) {
                if (differing == 0 && tally_.firstMismatch.empty()) {
                    tally_.firstMismatch =
                        fmt::format("block {} byte {}: read 0x{:02X}, written 0x{:02X}",
                                    lba + i / geometry_.blockLength, i % geometry_.blockLength,
                                    result.data[i], shadow_[at + i]);
                }
                ++differing;
            }
        }
        if (differing != 0) {
            if (tally_.firstMismatch.empty()) {
                tally_.firstMismatch =
                    fmt::format("blocks {} to {}: {} of {} bytes missing", lba, lba + blocks - 1,
                                length - result.data.size(), length);
            }
            ++tally_.mismatchedReads;
            tally_.mismatchedBytes += differing;
        }
        Advance(length);
        return length;
    }

    void Advance(uint64_t bytes) {
        progressed_ += bytes;
        progress_.Update(progressed_);
    }

    Session& session_;
    const DeviceAddress& address_;
    std::mt19937_64& random_;
    Progress& progress_;
    uint64_t& progressed_;
    BlockGeometry geometry_;
    std::vector<uint8_t> shadow_;
    Tally tally_;
};

}  // namespace

void AddSoakFlags(FlagSet& verb, SoakFlags& flags) {
    verb.Option("-t,--id", flags.address.id,
                "SCSI id of the soak's own disk, in memory (default 0)")
        .Within(0, 7);
    verb.Option("--bytes", flags.bytes,
                "Bytes the random requests move over all link modes, e.g. 1G or 300M (default 64M)")
        .TypeName("SIZE")
        .Size()
        .Within(uint64_t{1}, std::numeric_limits<uint64_t>::max() / 2);
    verb.Option("--seed", flags.seed, "Seed of the requests and their data (default 1)");
    verb.Option("--jitter", flags.jitterNs,
                "Stretch the disk's reaction times by up to NS, seeded by --seed (default 0). Past "
                "about "
                "one port access a block read outruns the disk, as on the hardware, and the "
                "machine says so")
        .TypeName("NS")
        .Within(uint64_t{0}, uint64_t{10'000'000});
}

void RunSoak(const SoakFlags& flags, RunContext& run) {
    const MachineFlags& machine = run.Flags().machine;
    if (!machine.ports.empty()) {
        throw ToolError(ExitCode::Usage,
                        "soak builds its own ports, one machine per link mode; drop --port");
    }
    if (flags.address.id == AdapterIdFromOptions(machine.options)) {
        throw ToolError(ExitCode::Usage,
                        fmt::format("id {} is the adapter's own", flags.address.id));
    }
    for (const TargetFlag& target : ParseTargetFlags(machine.targets)) {
        if (target.id == flags.address.id) {
            throw ToolError(
                ExitCode::Usage,
                fmt::format(
                    "soak writes all over its disk and brings its own, in memory, at id {}; "
                    "drop --target {}=...",
                    target.id, target.id));
        }
    }
    std::mt19937_64 random(flags.seed);
    const uint64_t modes = std::size(kPortKinds);
    // The virtual clock of the progress line runs on across the machines:
    // each mode's machine starts at power-on.
    const Session* current = nullptr;
    uint64_t earlierMachinesNs = 0;
    // The plan: the budget, and each mode's closing read of its whole disk.
    Progress progress(std::cerr, flags.bytes + modes * kSoakDiskBytes, ::isatty(STDERR_FILENO) == 1,
                      [&] { return earlierMachinesNs + (current ? current->Machine().Now() : 0); });
    uint64_t progressed = 0;

    Table table({{"link mode"},
                 {"reads", Table::Align::Right},
                 {"writes", Table::Align::Right},
                 {"moved", Table::Align::Right},
                 {"read back", Table::Align::Right},
                 {"mismatched bytes", Table::Align::Right},
                 {"virtual s", Table::Align::Right},
                 {"host s", Table::Align::Right}});
    nlohmann::json rows = nlohmann::json::array();
    Tally total;
    for (size_t i = 0; i < modes; ++i) {
        sim::MachineConfig config = BuildMachineConfig(machine);
        config.ports = {sim::PortConfig{.base = kSoakBase, .kind = kPortKinds[i], .adapter = true}};
        sim::DeviceConfig disk;
        disk.kind = sim::DeviceKind::Disk;
        disk.sizeBytes = kSoakDiskBytes;
        disk.timing = sim::DefaultTiming(sim::DeviceKind::Disk);
        disk.timing.jitterNs = flags.jitterNs;
        disk.timing.jitterSeed = flags.seed;
        config.targets[flags.address.id] = disk;
        if (current != nullptr) {
            earlierMachinesNs += current->Machine().Now();
        }
        Session& session = run.OpenMachine(config, machine.options,
                                           std::string(PortKindName(kPortKinds[i])) + " port");
        current = &session;
        const std::string mode = LinkModeName(session.Adapter().LinkMode);
        // The budget in equal shares; the last mode takes what division leaves.
        const uint64_t share = flags.bytes / modes + (i + 1 == modes ? flags.bytes % modes : 0);
        const Tally t = ModeSoak(session, flags.address, random, progress, progressed).Run(share);
        table.AddRow(
            {mode, fmt::format("{}", t.reads), fmt::format("{}", t.writes), HumanSize(t.Moved()),
             HumanSize(t.checkBytesRead), fmt::format("{}", t.mismatchedBytes),
             fmt::format("{:.3f}", t.virtualNs / 1e9), fmt::format("{:.3f}", t.hostSeconds)});
        rows.push_back({{"link_mode", mode},
                        {"reads", t.reads},
                        {"writes", t.writes},
                        {"bytes_read", t.bytesRead},
                        {"bytes_written", t.bytesWritten},
                        {"check_reads", t.checkReads},
                        {"check_bytes_read", t.checkBytesRead},
                        {"mismatched_bytes", t.mismatchedBytes},
                        {"mismatched_reads", t.mismatchedReads},
                        {"virtual_ns", t.virtualNs},
                        {"host_seconds", t.hostSeconds}});
        total.reads += t.reads;
        total.writes += t.writes;
        total.bytesRead += t.bytesRead;
        total.bytesWritten += t.bytesWritten;
        total.checkReads += t.checkReads;
        total.checkBytesRead += t.checkBytesRead;
        total.mismatchedBytes += t.mismatchedBytes;
        total.mismatchedReads += t.mismatchedReads;
        if (total.firstMismatch.empty() && !t.firstMismatch.empty()) {
            total.firstMismatch = mode + ", " + t.firstMismatch;
        }
    }
    progress.Finish();
    run.Close();
    if (run.Out().Json()) {
        run.Out().Doc()["soak"] = {{"seed", flags.seed},
                                   {"bytes_moved", total.Moved()},
                                   {"check_bytes_read", total.checkBytesRead},
                                   {"mismatched_bytes", total.mismatchedBytes},
                                   {"mismatched_reads", total.mismatchedReads},
                                   {"modes", rows}};
    } else {
        run.Out().Text()
            << fmt::format(
                   "soak of id {}, seed {}: {} moved in {} and {}, then every disk read back "
                   "whole ({} in {}); {} mismatched\n",
                   flags.address.id, flags.seed, SizeWithCount(total.Moved()),
                   Counted(total.reads, "read"), Counted(total.writes, "write"),
                   HumanSize(total.checkBytesRead), Counted(total.checkReads, "read"),
                   Counted(total.mismatchedBytes, "byte"))
            << table.Render();
    }
    if (total.mismatchedBytes != 0) {
        throw ToolError(ExitCode::Violation,
                        fmt::format("{} in {} differ from what was written (first: {})",
                                    Counted(total.mismatchedBytes, "byte"),
                                    Counted(total.mismatchedReads, "read"), total.firstMismatch));
    }
}

}  // namespace orvane::tools
