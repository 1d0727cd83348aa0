// copy: the whole device into a file, with progress and the rate in both
// clocks, as dd status=progress shows it.
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <iostream>
#include <unistd.h>

#include "tools/block_device.h"
#include "tools/command_outcome.h"
#include "tools/data_files.h"
#include "tools/progress.h"
#include "tools/run_context.h"
#include "tools/text_format.h"
#include "tools/verbs/copy.h"
#include "tools/verbs/device_address_flags.h"
#include "tools/verbs/flag_set.h"

namespace orvane::tools {
namespace {

double BytesPerSecond(uint64_t bytes, double seconds) {
    return seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
}

// Decimal kilobytes per second, as dd reports rates.
double KilobytesPerSecond(uint64_t bytes, double seconds) {
    return BytesPerSecond(bytes, seconds) / 1000.0;
}

// Blocks a rescue reads at once before it falls back to one at a time.
constexpr uint32_t kRescuePieceBytes = 64 * 1024;

struct BadBlocks {
    std::vector<uint64_t> lbas;
    std::optional<host::CommandResult> first;  // the outcome of the first that failed
};

// Reads the whole device into sink, a block that cannot be read going to
// it as zeros. A piece whose failure names its bad block is read again up
// to that block, and goes on after it, as sg_dd's continue-on-error does; a
// piece that fails without saying where is read again a block at a time.
void Rescue(Session& session, const DeviceAddress& address, const BlockGeometry& geometry,
            const std::function<void(std::span<const uint8_t>)>& sink, BadBlocks& bad) {
    const uint32_t perPiece = std::max<uint32_t>(1, kRescuePieceBytes / geometry.blockLength);
    auto read = [&](uint64_t lba, uint32_t count) {
        return session.Helpers().Read(address.id, static_cast<uint32_t>(lba), count,
                                      geometry.blockLength, address.lun);
    };
    const std::vector<uint8_t> zeros(geometry.blockLength, 0);
    const auto lost = [&](uint64_t lba, const host::CommandResult& outcome) {
        bad.lbas.push_back(lba);
        if (!bad.first) {
            bad.first = outcome;
        }
        sink(zeros);
    };
    // A piece ends before the bad block the last failure named.
    uint64_t stopAt = geometry.blocks;
    for (uint64_t lba = 0; lba < geometry.blocks;) {
        const uint64_t end = stopAt > lba ? stopAt : geometry.blocks;
        const auto count = static_cast<uint32_t>(std::min<uint64_t>(perPiece, end - lba));
        const host::ReadResult piece = read(lba, count);
        if (piece.command.Ok()) {
            sink(piece.data);
            lba += count;
            continue;
        }
        const std::optional<uint64_t> named = FailedBlock(piece.command);
        if (named && *named == lba) {
            lost(lba, piece.command);
            ++lba;
            continue;
        }
        if (named && *named > lba && *named < lba + count) {
            stopAt = *named;
            continue;
        }
        for (uint64_t one = lba; one < lba + count; ++one) {
            const host::ReadResult block = read(one, 1);
            if (block.command.Ok()) {
                sink(block.data);
            } else {
                lost(one, block.command);
            }
        }
        lba += count;
    }
}

// "5, 9-11": runs of bad blocks as ranges.
std::string Ranges(const std::vector<uint64_t>& lbas) {
    std::string text;
    for (size_t i = 0; i < lbas.size();) {
        size_t j = i;
        while (j + 1 < lbas.size() && lbas[j + 1] == lbas[j] + 1) {
            ++j;
        }
        text += fmt::format("{}{}", text.empty() ? "" : ", ",
                            i == j ? fmt::format("{}", lbas[i])
                                   : fmt::format("{}-{}", lbas[i], lbas[j]));
        i = j + 1;
    }
    return text;
}

}  // namespace

void AddCopyFlags(FlagSet& verb, CopyFlags& flags) {
    AddDeviceFlags(verb, flags.address, /*withLun=*/true);
    verb.Option("-o,--output", flags.output, "Output file ('-': stdout)")
        .Required()
        .TypeName("FILE");
    verb.Switch("--continue-on-error", flags.continueOnError,
                "Go on past blocks that cannot be read: zeros in their place, listed at the end");
}

void RunCopy(const CopyFlags& flags, RunContext& run) {
    run.RefuseAsOutput(flags.output);
    if (flags.output == "-") {
        run.RefuseDataOnStdout("-o -");
    }
    Session& session = run.Open();
    const BlockGeometry geometry = ReadGeometry(session, flags.address);
    DataSink sink(flags.output);
    Progress progress(std::cerr, geometry.Bytes(), ::isatty(STDERR_FILENO) == 1,
                      session.VirtualClock());

    const uint64_t virtualStart = session.Now();
    const auto hostStart = std::chrono::steady_clock::now();
    uint64_t copied = 0;
    const auto take = [&](std::span<const uint8_t> piece) {
        sink.Write(piece);
        copied += piece.size();
        progress.Update(copied);
    };
    BadBlocks bad;
    if (flags.continueOnError) {
        Rescue(session, flags.address, geometry, take, bad);
    } else {
        ReadBlocks(session, flags.address, geometry, 0, geometry.blocks, take);
    }
    progress.Finish();
    sink.Close();
    const double virtualSeconds = static_cast<double>(session.Now() - virtualStart) / 1e9;
    const double hostSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - hostStart).count();

    if (run.Out().Json()) {
        run.Out().Doc()["copy"] = {{"file", flags.output},
                                   {"blocks", geometry.blocks},
                                   {"block_length", geometry.blockLength},
                                   {"bytes", copied},
                                   {"host_seconds", hostSeconds},
                                   {"host_kb_per_second", KilobytesPerSecond(copied, hostSeconds)},
                                   {"bad_blocks", bad.lbas}};
        if (session.Simulated()) {
            run.Out().Doc()["copy"]["virtual_seconds"] = virtualSeconds;
            run.Out().Doc()["copy"]["virtual_kb_per_second"] =
                KilobytesPerSecond(copied, virtualSeconds);
        }
    } else {
        // Copying to stdout keeps stdout for the data alone.
        std::ostream& summary = flags.output == "-" ? std::cerr : run.Out().Text();
        summary << fmt::format("copied {} of {} bytes: {} into {}\n",
                               Counted(geometry.blocks, "block"), geometry.blockLength,
                               SizeWithCount(copied), flags.output);
        // On a real port the driver's clock is the host's: one line says it.
        if (session.Simulated()) {
            summary << fmt::format("  virtual time {:.3f} s, {}\n", virtualSeconds,
                                   HumanRate(BytesPerSecond(copied, virtualSeconds)));
        }
        summary << fmt::format("  host time    {:.3f} s, {}\n", hostSeconds,
                               HumanRate(BytesPerSecond(copied, hostSeconds)));
        if (!bad.lbas.empty()) {
            summary << fmt::format("  bad blocks, written as zeros: {}\n", Ranges(bad.lbas));
        }
    }
    // The copy is whole, but not all of it is the device's: that is no success.
    if (bad.first) {
        throw ToolError(BlockOutcomeCode(*bad.first),
                        fmt::format("{} could not be read and {} zeros in {}: {} (first: {})",
                                    Counted(bad.lbas.size(), "block"),
                                    bad.lbas.size() == 1 ? "is" : "are", flags.output,
                                    Ranges(bad.lbas), DescribeOutcome(*bad.first)));
    }
}

}  // namespace orvane::tools
