// The exit codes scripts test for, each from a case that provokes it, and
// copy's rescue of a disk with blocks that cannot be read.
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/tools/cli_runner.h"

namespace orvane::tools::testing {
namespace {

namespace fs = std::filesystem;

// Together with kBlocks this makes a 32 KiB image whose LBAs run from 0 to 63; the block numbers
// in the tests below rely on that range.
constexpr size_t kBlock = 512;
constexpr size_t kBlocks = 64;

// Each test gets its own directory and a freshly written image, so a test may write files there
// without disturbing another.
class OutcomeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep runs in parallel apart. A directory left under the
        // same name by an earlier process is cleared before the new one is made.
        dir_ = fs::temp_directory_path() /
               ("orvane-outcome-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::string data(kBlocks * kBlock, '\0');
        // The values run from 1 to 250 and never reach 0: byte 0 is 1, byte 512 is 1 + 1537 % 250
        // = 38. A block of zeros in a copy can therefore only be a filled hole, not data from the
        // image.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(1 + (i * 3 + i / kBlock) % 250);
        WriteFile(Disk(), data);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Disk() const { return (dir_ / "disk.img").string(); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(OutcomeTest, EachExitCodeFromACaseThatProvokesIt)
{
    const std::string disk = "0=disk:" + Disk();
    // A disk told to stop answers NOT READY until it is started again.
    const std::string stopped = Path("stopped.txt");
    WriteFile(stopped, "raw -t 0 1b 00 00 00 00 00\nraw -t 0 00 00 00 00 00 00\n");
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {"1 usage: an unknown verb", {"frobnicate"}, 1},
        {"2 not ready: a stopped disk", {"script", stopped}, 2},
        {"3 medium error: raw, as sg_raw classes it, over a block that cannot be read",
         {"raw", "--target", disk, "--bad-blocks", "0=7", "-t", "0", "--in", "4096", "28 00 00 00 00 04 00 00 08 00"},
         3},
        {"5 illegal request: an absent logical unit", {"raw", "-t", "0", "-l", "2", "00 40 00 00 00 00"}, 5},
        {"7 data protect: a write to the CD-ROM", {"raw", "-t", "3", "--out", Disk(), "2a 00 00 00 00 00 00 00 01 00"},
         7},
        {"9 invalid opcode", {"raw", "-t", "0", "02 00 00 00 00 00"}, 9},
        {"15 file error: a missing image", {"scan", "--target", "1=disk:" + Path("absent.img")}, 15},
        {"18 medium error naming its block: read, as sg_dd reports it",
         {"read", "--target", disk, "--bad-blocks", "0=7", "-t", "0", "--lba", "4", "--count", "8", "-o", "/dev/null"},
         18},
        {"22 LBA out of range", {"raw", "--target", disk, "-t", "0", "--in", "512", "28 00 00 00 01 00 00 00 01 00"},
         22},
        {"42 adapter not found", {"scan", "--port", "0x378=epp"}, 42},
        {"43 device not present: a selection time-out", {"inquiry", "-t", "1"}, 43},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        // Every outcome has its JSON document, with the same code.
        std::vector<std::string> json = c.args;
        json.insert(json.begin(), "--json");
        const CliRun doc = RunCli(json);
        EXPECT_EQ(doc.exitCode, c.exitCode);
        const auto parsed = nlohmann::json::parse(doc.out, nullptr, false);
        ASSERT_TRUE(parsed.is_object()) << doc.out;
        EXPECT_EQ(parsed["exit_code"], c.exitCode);
        EXPECT_TRUE(parsed.contains("error")) << doc.out;
    }
}

// The sense a device reports reads by name in the output, text and JSON.
TEST_F(OutcomeTest, SenseReadsByName)
{
    const std::string other = Path("other.bin");
    WriteFile(other, std::string(kBlock, '\x5a'));
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"VERIFY with byte check against other data", {"raw", "-t", "0", "--out", other, "2f 02 00 00 00 00 00 00 01 00"},
         "MISCOMPARE: MISCOMPARE DURING VERIFY OPERATION (asc 0x1D, ascq 0x00)"},
        {"MODE SENSE of saved values", {"raw", "-t", "0", "--in", "255", "1a 00 c0 00 ff 00"},
         "ILLEGAL REQUEST: SAVING PARAMETERS NOT SUPPORTED (asc 0x39, ascq 0x00)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = RunCli(c.args);
        EXPECT_NE(run.out.find("Sense: " + c.text), std::string::npos) << run.out;
        std::vector<std::string> json = c.args;
        json.insert(json.begin(), "--json");
        const CliRun doc = RunCli(json);
        EXPECT_NE(doc.out.find(c.text), std::string::npos) << doc.out;
    }
}

// The selection time-out moved no data and had no status phase: raw shows
// neither a length nor a status it did not get.
TEST_F(OutcomeTest, RawShowsNoStatusWhereThereWasNone)
{
    const CliRun run = RunCli({"--json", "raw", "-t", "1", "--in", "36", "12 00 00 00 24 00"});
    EXPECT_EQ(run.exitCode, 43);
    const auto doc = nlohmann::json::parse(run.out);
    EXPECT_TRUE(doc["outcome"]["scsi_status"].is_null());
    EXPECT_EQ(doc["outcome"]["bytes"], 0);
    EXPECT_EQ(doc["data_in"], "");
    const CliRun text = RunCli({"raw", "-t", "1", "--in", "36", "12 00 00 00 24 00"});
    EXPECT_NE(text.out.find("SCSI status: none (no status phase)"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Received 0 of 36 bytes"), std::string::npos) << text.out;
}

TEST_F(OutcomeTest, CopyRescuesWhatCanBeReadAndListsTheRest)
{
    const std::vector<std::string> machine = {"--target", "0=disk:" + Disk(), "--bad-blocks", "0=5,9-11",
                                              "--bad-blocks", "0=63"};
    std::vector<std::string> plain = machine;
    plain.insert(plain.end(), {"copy", "-t", "0", "-o", Path("plain.bin")});
    const CliRun stopped = RunCli(plain);
    EXPECT_EQ(stopped.exitCode, 18) << stopped.err;
    EXPECT_NE(stopped.err.find("block 5 cannot be read"), std::string::npos) << "the block, not the request:\n"
                                                                             << stopped.err;

    std::vector<std::string> rescue = machine;
    rescue.insert(rescue.end(), {"copy", "-t", "0", "-o", Path("rescued.bin"), "--continue-on-error"});
    const CliRun rescued = RunCli(rescue);
    EXPECT_EQ(rescued.exitCode, 18) << "a copy with holes is no success:\n" << rescued.err;
    EXPECT_NE(rescued.out.find("bad blocks, written as zeros: 5, 9-11, 63"), std::string::npos) << rescued.out;
    EXPECT_NE(rescued.err.find("5 blocks could not be read"), std::string::npos) << rescued.err;

    std::string expected = ReadFile(Disk());
    for (const size_t lba : {5, 9, 10, 11, 63}) expected.replace(lba * kBlock, kBlock, std::string(kBlock, '\0'));
    EXPECT_EQ(ReadFile(Path("rescued.bin")), expected);

    rescue.insert(rescue.begin(), "--json");
    const auto doc = nlohmann::json::parse(RunCli(rescue).out);
    EXPECT_EQ(doc["copy"]["bad_blocks"], (std::vector<int>{5, 9, 10, 11, 63}));
}

TEST_F(OutcomeTest, VersionAndUsageErrorsAnswerInJsonToo)
{
    const CliRun version = RunCli({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(version.out.rfind("orvane ", 0), 0u) << version.out;

    // Here --json follows the verb and the unknown flag comes last; the error must still be
    // reported as a document on stdout, naming both the verb and the flag.
    const CliRun usage = RunCli({"read", "--json", "-t", "0", "--lba", "0", "--count", "1", "--bogus"});
    EXPECT_EQ(usage.exitCode, 1);
    const auto doc = nlohmann::json::parse(usage.out, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << usage.out;
    EXPECT_EQ(doc["exit_code"], 1);
    EXPECT_EQ(doc["verb"], "read");
    EXPECT_NE(doc["error"].get<std::string>().find("--bogus"), std::string::npos);
}

}  // namespace
}  // namespace orvane::tools::testing
