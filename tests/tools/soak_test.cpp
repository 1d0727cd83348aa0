// The soak verb as a user runs it: every link mode, the budget honoured,
// nothing mismatched, and the same seed giving the same run.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/tools/cli_runner.h"
#include "tools/exit_codes.h"

namespace orvane::tools::testing {
namespace {

nlohmann::json Soak(const std::vector<std::string>& extra)
{
    std::vector<std::string> args = {"soak", "--json", "--bytes", "1M"};
    args.insert(args.end(), extra.begin(), extra.end());
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.exitCode, ToInt(ExitCode::Success)) << run.err;
    return nlohmann::json::parse(run.out);
}

TEST(SoakVerb, EveryLinkModeMovesItsShareWithNoMismatch)
{
    const nlohmann::json doc = Soak({"--seed", "3"})["soak"];
    EXPECT_EQ(doc["mismatched_bytes"], 0);
    EXPECT_GE(doc["bytes_moved"].get<uint64_t>(), 1u << 20);
    EXPECT_LT(doc["bytes_moved"].get<uint64_t>(), (1u << 20) + 4 * (64u << 10)) << "the budget, not the check";
    EXPECT_EQ(doc["check_bytes_read"], 4 * (2u << 20));
    std::vector<std::string> modes;
    uint64_t writes = 0;
    for (const auto& row : doc["modes"]) {
        modes.push_back(row["link_mode"]);
        writes += row["writes"].get<uint64_t>();
        // Its share of the budget, past it by less than one request, and
        // apart from it the closing read of the whole disk.
        const uint64_t moved = row["bytes_read"].get<uint64_t>() + row["bytes_written"].get<uint64_t>();
        EXPECT_GE(moved, 256u << 10) << row.dump();
        EXPECT_LT(moved, (256u << 10) + (64u << 10)) << row.dump();
        EXPECT_EQ(row["check_bytes_read"], 2u << 20) << row.dump();
        EXPECT_EQ(row["check_reads"], (2u << 20) / (64u << 10)) << row.dump();
    }
    EXPECT_GT(writes, 0u);
    EXPECT_EQ(modes, (std::vector<std::string>{"nibble", "split", "byte", "EPP"}));

    // The seed alone decides the requests; another seed makes others.
    const auto requests = [](const nlohmann::json& soak) {
        std::vector<std::vector<uint64_t>> counts;
        for (const auto& row : soak["modes"]) {
            counts.push_back({row["reads"], row["writes"], row["bytes_read"], row["bytes_written"]});
        }
        return counts;
    };
    EXPECT_EQ(requests(Soak({"--seed", "3"})["soak"]), requests(doc));
    EXPECT_NE(requests(Soak({"--seed", "4"})["soak"]), requests(doc));
}

// The disk's reactions stretched by a seeded jitter: well under one port
// access the link keeps up and every byte matches its shadow; at several
// microseconds a block read outruns the disk, as on the hardware, and the
// machine says so (which also shows the jitter reached the disk).
TEST(SoakVerb, AJitteredDiskMatchesItsShadowOrTheMachineSaysWhy)
{
    const nlohmann::json small = Soak({"--seed", "5", "--jitter", "150"})["soak"];
    EXPECT_EQ(small["mismatched_bytes"], 0);
    EXPECT_GE(small["bytes_moved"].get<uint64_t>(), 1u << 20);

    const CliRun large = RunCli({"soak", "--bytes", "1M", "--seed", "5", "--jitter", "5000"});
    EXPECT_EQ(large.exitCode, ToInt(ExitCode::Violation)) << large.err;
    EXPECT_NE(large.err.find("link underrun"), std::string::npos) << large.err;
}

TEST(SoakVerb, RefusesAnImageAtItsOwnId)
{
    const CliRun run = RunCli({"soak", "--bytes", "1K", "--target", "0=disk:/dev/null"});
    EXPECT_EQ(run.exitCode, ToInt(ExitCode::Usage)) << run.err;
    EXPECT_NE(run.err.find("brings its own"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace orvane::tools::testing
