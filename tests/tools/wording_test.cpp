// What the verbs print as a user reads it: counts with the noun they take
// (one block, two blocks), every rate in one style of unit, scaled, and a
// colon only where something follows it.
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/tools/cli_runner.h"

namespace orvane::tools::testing {
namespace {

namespace fs = std::filesystem;

class WordingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("orvane-wording-test-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        WriteFile(dir_ / "disk.img", std::string(16 * 512, '\x5a'));
        WriteFile(dir_ / "one.bin", std::string(512, '\x11'));
        WriteFile(dir_ / "two.bin", std::string(1024, '\x22'));
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(WordingTest, CountsTakeTheirNounsAndColonsSomethingAfterThem)
{
    const std::string disk = "0=disk:" + Path("disk.img");
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string line;  // on stdout, whole
    };
    const std::vector<Case> cases = {
        {"one block read", {"--target", disk, "read", "-t", "0", "--lba", "3", "--count", "1", "-o", Path("o.bin")},
         "read 1 block from LBA 3: 512 bytes into " + Path("o.bin")},
        {"blocks read", {"--target", disk, "read", "-t", "0", "--lba", "3", "--count", "2", "-o", Path("o.bin")},
         "read 2 blocks from LBA 3: 1024 bytes (1.0 KiB) into " + Path("o.bin")},
        {"one block written", {"--target", disk, "write", "-t", "0", "--lba", "1", "-i", Path("one.bin")},
         "wrote 1 block at LBA 1: 512 bytes"},
        {"blocks written", {"--target", disk, "write", "-t", "0", "--lba", "1", "-i", Path("two.bin")},
         "wrote 2 blocks at LBA 1: 1024 bytes (1.0 KiB)"},
        {"one byte received, and its dump after the colon",
         {"raw", "-t", "0", "--in", "1", "12 00 00 00 01 00"}, "Received 1 of 1 byte of data:"},
        {"nothing received: no colon", {"raw", "-t", "0", "--in", "4096", "00 00 00 00 00 00"},
         "Received 0 of 4096 bytes of data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(("\n" + run.out).find("\n" + c.line + "\n"), std::string::npos) << run.out;
    }
}

// Rates as dd prints them: a number below 1000 and its decimal unit, never
// KB/s, and never thousands of a small unit.
TEST_F(WordingTest, EveryRateIsScaledInOneStyle)
{
    const std::regex rate(R"((\d+(\.\d+)?) ([kMG]?B/s))");
    struct Case {
        std::string name;
        std::vector<std::string> args;
        bool onStderr;
    };
    const std::vector<Case> cases = {
        {"copy's summary", {"copy", "-t", "3", "-o", Path("cd.iso")}, false},
        {"copy's progress", {"copy", "-t", "3", "-o", Path("cd.iso")}, true},
        {"bench", {"bench", "--repeat", "1"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = RunCli(c.args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string& text = c.onStderr ? run.err : run.out;
        EXPECT_EQ(text.find("KB/s"), std::string::npos) << text;
        size_t rates = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), rate); it != std::sregex_iterator(); ++it) {
            ++rates;
            EXPECT_LT(std::stod((*it)[1]), 1000.0) << (*it)[0] << " in " << text;
        }
        EXPECT_GT(rates, 0u) << text;
    }
}

}  // namespace
}  // namespace orvane::tools::testing
