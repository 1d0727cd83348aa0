// copy: the whole device into a file, with progress and the rate in both
// clocks, as dd status=progress shows it.
#include <chrono>
#include <fmt/format.h>
#include <iostream>
#include <unistd.h>

#include "tools/block_device.h"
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

}  // namespace

void RunCopy(const CopyFlags& flags, RunContext& run)
{
    RefuseImageAsOutput(flags.output, BuildMachineConfig(run.Flags().machine));
    Session& session = run.Open();
    const BlockGeometry geometry = ReadGeometry(session, flags.address);
    DataSink sink(flags.output);
    Progress progress(std::cerr, geometry.Bytes(), ::isatty(STDERR_FILENO) == 1,
                      [&session] { return session.Machine().Now(); });

    const uint64_t virtualStart = session.Machine().Now();
    const auto hostStart = std::chrono::steady_clock::now();
    uint64_t copied = 0;
    ReadBlocks(session, flags.address, geometry, 0, geometry.blocks, [&](std::span<const uint8_t> piece) {
        sink.Write(piece);
        copied += piece.size();
        progress.Update(copied);
    });
    progress.Finish();
    sink.Close();
    const double virtualSeconds = static_cast<double>(session.Machine().Now() - virtualStart) / 1e9;
    const double hostSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - hostStart).count();

    if (run.Out().Json()) {
        run.Out().Doc()["copy"] = {{"file", flags.output},
                                   {"blocks", geometry.blocks},
                                   {"block_length", geometry.blockLength},
                                   {"bytes", copied},
                                   {"virtual_seconds", virtualSeconds},
                                   {"virtual_kb_per_second", KilobytesPerSecond(copied, virtualSeconds)},
                                   {"host_seconds", hostSeconds},
                                   {"host_kb_per_second", KilobytesPerSecond(copied, hostSeconds)}};
        return;
    }
    // Copying to stdout keeps stdout for the data alone.
    std::ostream& summary = flags.output == "-" ? std::cerr : run.Out().Text();
    summary << fmt::format(
        "copied {} blocks of {} bytes: {} into {}\n"
        "  virtual time {:.3f} s, {:.1f} KB/s\n"
        "  host time    {:.3f} s, {:.1f} KB/s\n",
        geometry.blocks, geometry.blockLength, SizeWithCount(copied), flags.output, virtualSeconds,
        KilobytesPerSecond(copied, virtualSeconds), hostSeconds, KilobytesPerSecond(copied, hostSeconds));
}

}  // namespace orvane::tools
