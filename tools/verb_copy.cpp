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
#include "tools/verb_copy.h"

namespace orvane::tools {
namespace {

// Decimal kilobytes per second, as dd reports rates.
double KilobytesPerSecond(uint64_t bytes, double seconds)
{
    return seconds > 0 ? static_cast<double>(bytes) / seconds / 1000.0 : 0.0;
}

// Blocks a rescue reads at once before it falls back to one at a time.
constexpr uint32_t kRescuePieceBytes = 64 * 1024;

struct BadBlocks {
    std::vector<uint64_t> lbas;
    std::optional<host::CommandResult> first;  // the outcome of the first that failed
};

// Reads the whole device into sink; a piece that fails is read again a
// block at a time, and a block that still fails goes to sink as zeros.
void Rescue(Session& session, const DeviceAddress& address, const BlockGeometry& geometry,
            const std::function<void(std::span<const uint8_t>)>& sink, BadBlocks& bad)
{
    const uint32_t perPiece = std::max<uint32_t>(1, kRescuePieceBytes / geometry.blockLength);
    auto read = [&](uint64_t lba, uint32_t count) {
        return session.Helpers().Read(address.id, static_cast<uint32_t>(lba), count, geometry.blockLength,
                                      address.lun);
    };
    const std::vector<uint8_t> zeros(geometry.blockLength, 0);
    for (uint64_t lba = 0; lba < geometry.blocks;) {
        const auto count = static_cast<uint32_t>(std::min<uint64_t>(perPiece, geometry.blocks - lba));
        const host::ReadResult piece = read(lba, count);
        if (piece.command.Ok()) {
            sink(piece.data);
        } else {
            for (uint64_t one = lba; one < lba + count; ++one) {
                const host::ReadResult block = read(one, 1);
                if (block.command.Ok()) {
                    sink(block.data);
                    continue;
                }
                bad.lbas.push_back(one);
                if (!bad.first) {
                    bad.first = block.command;
                }
                sink(zeros);
            }
        }
        lba += count;
    }
}

// "5, 9-11": runs of bad blocks as ranges.
std::string Ranges(const std::vector<uint64_t>& lbas)
{
    std::string text;
    for (size_t i = 0; i < lbas.size();) {
        size_t j = i;
        while (j + 1 < lbas.size() && lbas[j + 1] == lbas[j] + 1) {
            ++j;
        }
        text += fmt::format("{}{}", text.empty() ? "" : ", ",
                            i == j ? fmt::format("{}", lbas[i]) : fmt::format("{}-{}", lbas[i], lbas[j]));
        i = j + 1;
    }
    return text;
}

}  // namespace

void RunCopy(const CopyFlags& flags, RunContext& run)
{
    run.RefuseAsOutput(flags.output);
    Session& session = run.Open();
    const BlockGeometry geometry = ReadGeometry(session, flags.address);
    DataSink sink(flags.output);
    Progress progress(std::cerr, geometry.Bytes(), ::isatty(STDERR_FILENO) == 1, session.VirtualClock());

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
    const double hostSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - hostStart).count();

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
            run.Out().Doc()["copy"]["virtual_kb_per_second"] = KilobytesPerSecond(copied, virtualSeconds);
        }
    } else {
        // Copying to stdout keeps stdout for the data alone.
        std::ostream& summary = flags.output == "-" ? std::cerr : run.Out().Text();
        summary << fmt::format("copied {} blocks of {} bytes: {} into {}\n", geometry.blocks, geometry.blockLength,
                               SizeWithCount(copied), flags.output);
        // On a real port the driver's clock is the host's: one line says it.
        if (session.Simulated()) {
            summary << fmt::format("  virtual time {:.3f} s, {:.1f} KB/s\n", virtualSeconds,
                                   KilobytesPerSecond(copied, virtualSeconds));
        }
        summary << fmt::format("  host time    {:.3f} s, {:.1f} KB/s\n", hostSeconds,
                               KilobytesPerSecond(copied, hostSeconds));
        if (!bad.lbas.empty()) {
            summary << fmt::format("  bad blocks, written as zeros: {}\n", Ranges(bad.lbas));
        }
    }
    // The copy is whole, but not all of it is the device's: that is no success.
    if (bad.first) {
        throw ToolError(OutcomeCode(*bad.first),
                        fmt::format("{} blocks could not be read and are zeros in {}: {} (first: {})", bad.lbas.size(),
                                    flags.output, Ranges(bad.lbas), DescribeOutcome(*bad.first)));
    }
}

}  // namespace orvane::tools
