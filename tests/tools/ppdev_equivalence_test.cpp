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

class PpdevEquivalence : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name) {
            if (c == '/') c = '-';
        }
        dir_ = fs::temp_directory_path() / ("orvane-ppdev-equivalence-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        WriteFile(dir_ / "in.bin", Pattern(6 * kBlock, 99));
    }
    void TearDown() override { fs::remove_all(dir_); }

    struct Outcome {
        CliRun run;
        std::string disk;
    };

    Outcome RunRow(const Row& row, std::vector<std::string> args)
    {
        WriteFile(dir_ / "disk.img", Pattern(kDiskBlocks * kBlock, 0));
        for (std::string arg : row.args) {
            for (const auto& [key, value] : {std::pair{std::string("{disk}"), (dir_ / "disk.img").string()},
                                             std::pair{std::string("{dir}"), dir_.string()}}) {
                for (size_t at = arg.find(key); at != std::string::npos; at = arg.find(key)) {
                    arg.replace(at, key.size(), value);
                }
            }
            args.push_back(arg);
        }
        Outcome outcome{RunCli(args), ReadFile(dir_ / "disk.img")};
        EXPECT_EQ(outcome.run.signal, 0) << "the command died by a signal";
        return outcome;
    }

    fs::path dir_;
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
