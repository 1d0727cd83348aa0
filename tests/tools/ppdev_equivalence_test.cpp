// The command through the ppdev translation (--through-ppdev: the driver's
// accesses become the parallel-port device's calls, answered by the
// machine's port) against the command on the machine directly: for every
// row of the command's own cases, the same exit code, the same output and
// errors, the same disk image afterwards. The port accesses and their
// times are compared scenario by scenario in the engine's tables
// (tests/engine/CMakeLists.txt), where the split writes' cycles can be
// counted apart; here a trace would show them.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/tools/cli_runner.h"
#include "tests/tools/command_rows.h"
#include "tools/exit_codes.h"

namespace orvane::tools::testing {
namespace {

namespace fs = std::filesystem;

class PpdevEquivalence : public CommandRowTest<Row> {
protected:
    PpdevEquivalence() : CommandRowTest("orvane-ppdev-equivalence-") {}
};

TEST_P(PpdevEquivalence, SameOutcomeOutputAndData)
{
    const Row& row = GetParam();
    const Outcome direct = RunRow(row, {});
    const Outcome ppdev = RunRow(row, {"--through-ppdev"});
    EXPECT_EQ(ppdev.run.exitCode, direct.run.exitCode) << ppdev.run.err;
    EXPECT_EQ(ppdev.run.err, direct.run.err);
    EXPECT_EQ(ppdev.run.out, direct.run.out);
    EXPECT_TRUE(ppdev.disk == direct.disk) << "the disk images differ afterwards";
}

// The split link mode reads the adapter on the control lines, which the
// device answers from what was written: through it the driver finds the
// adapter in nibble mode, and works there.
std::vector<Row> RowsThatRunThroughPpdev()
{
    std::vector<Row> rows;
    for (const Row& row : kRows) {
        if (std::string(row.name) != "ScanSplitAt0x3BC") rows.push_back(row);
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, PpdevEquivalence, ::testing::ValuesIn(RowsThatRunThroughPpdev()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ThroughPpdev, ASplitPortIsFoundInNibbleMode)
{
    const CliRun direct = RunCli({"scan", "--port", "0x3BC=split,adapter"});
    const CliRun ppdev = RunCli({"scan", "--port", "0x3BC=split,adapter", "--through-ppdev"});
    EXPECT_EQ(direct.exitCode, 0) << direct.err;
    EXPECT_EQ(ppdev.exitCode, 0) << ppdev.err;
    EXPECT_NE(direct.out.find("link mode split"), std::string::npos) << direct.out;
    EXPECT_NE(ppdev.out.find("link mode nibble"), std::string::npos) << ppdev.out;
}

// -v says what the translation did, beside the machine's checks.
TEST(ThroughPpdev, VerboseCountsTheCallsAndTheSplitWrites)
{
    const CliRun run = RunCli({"-v", "--through-ppdev", "--port", "0x378=ps2,adapter", "read", "-t", "0", "--lba",
                               "0", "--count", "2", "-o", "/dev/null"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const size_t line = run.err.find("ppdev translation: ");
    ASSERT_NE(line, std::string::npos) << run.err;
    const std::string text = run.err.substr(line, run.err.find('\n', line) - line);
    EXPECT_NE(text.find(" device calls (1.0"), std::string::npos) << text;
    // Byte mode releases the data lines for each block and drives them again
    // with the strobes: at least one write per block read is made as two.
    EXPECT_EQ(text.find(", 0 control writes made as two"), std::string::npos) << text;
}

}  // namespace
}  // namespace orvane::tools::testing
