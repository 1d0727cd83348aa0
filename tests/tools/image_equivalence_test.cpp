// The command on each shipped image against the command on the hosted
// build: for every row, the same exit code, the same output and errors, the
// same disk image afterwards, and, since every row runs under
// `trace --level port`, the same port accesses at the same virtual times.
// The rows are the command's own cases, one for each verb, link mode, option
// and failure it reports, not every variant of them: the image runs some
// thirty times slower.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

#include "nt/pe_checksum.h"
#include "tests/tools/cli_runner.h"
#include "tests/tools/command_rows.h"
#include "tools/exit_codes.h"

namespace orvane::tools::testing {
namespace {

namespace fs = std::filesystem;

const char* const kImages[] = {"current", "earlier"};

// Lines that name the driver are the one intended difference.
std::string WithoutDriverLine(const std::string& text)
{
    std::string kept;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(start, end - start);
        if (line.rfind("driver: ", 0) != 0) kept += line;
        start = end;
    }
    return kept;
}

class ImageEquivalence : public CommandRowTest<std::tuple<Row, const char*>> {
protected:
    ImageEquivalence() : CommandRowTest("orvane-image-equivalence-") {}

    // The row with the driver flag in front, under `trace --level port`.
    Outcome RunTraced(const Row& row, std::vector<std::string> driver)
    {
        for (const std::string& word : {"trace", "--level", "port"}) driver.push_back(word);
        return RunRow(row, std::move(driver));
    }
};

TEST_P(ImageEquivalence, SameOutcomeAndPortAccesses)
{
    const auto& [row, generation] = GetParam();
    const std::string image = (fs::path(ORVANE_NT_BUILD_DIR) / generation / "orvane.sys").string();
    ASSERT_TRUE(fs::exists(image)) << image << " is missing: build the kernel images with `make sys`";

    const Outcome hosted = RunTraced(row, {});
    const Outcome shipped = RunTraced(row, {"--driver", image});

    EXPECT_EQ(shipped.run.exitCode, hosted.run.exitCode) << shipped.run.err;
    EXPECT_EQ(shipped.run.err, hosted.run.err);
    EXPECT_TRUE(shipped.disk == hosted.disk) << "the disk images differ afterwards";
    const std::string hostedOut = WithoutDriverLine(hosted.run.out);
    const std::string shippedOut = WithoutDriverLine(shipped.run.out);
    if (hostedOut != shippedOut) {
        size_t at = 0;
        while (at < hostedOut.size() && at < shippedOut.size() && hostedOut[at] == shippedOut[at]) ++at;
        const size_t line = hostedOut.rfind('\n', at) == std::string::npos ? 0 : hostedOut.rfind('\n', at) + 1;
        ADD_FAILURE() << "the outputs part at byte " << at << ":\nhosted: " << hostedOut.substr(line, 200)
                      << "\nimage:  " << shippedOut.substr(line, 200);
    }
    // The trace is the proof only if there was one.
    EXPECT_NE(hostedOut.find("0x37"), std::string::npos) << hostedOut.substr(0, 500);
}

INSTANTIATE_TEST_SUITE_P(Rows, ImageEquivalence,
                         ::testing::Combine(::testing::ValuesIn(kRows), ::testing::ValuesIn(kImages)),
                         [](const ::testing::TestParamInfo<std::tuple<Row, const char*>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
                         });

// A copy of the current image beside its map, with `from` made `to` (once)
// and the checksum stamped again unless `restamp` is false.
fs::path PatchedCopy(const fs::path& dir, const std::string& from, const std::string& to, bool restamp)
{
    const fs::path shipped = fs::path(ORVANE_NT_BUILD_DIR) / "current";
    fs::create_directories(dir);
    std::string bytes = ReadFile(shipped / "orvane.sys");
    const size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(bytes.find(from, at + 1), std::string::npos) << "the patch is not where it was meant to be";
    if (at != std::string::npos) bytes.replace(at, from.size(), to);
    if (restamp) {
        std::vector<uint8_t> raw(bytes.begin(), bytes.end());
        const size_t field = *pe::ChecksumFieldOffset(raw);
        const uint32_t sum = pe::ImageChecksum(raw, field);
        for (int i = 0; i < 4; ++i) bytes[field + i] = static_cast<char>(sum >> (8 * i));
    }
    WriteFile(dir / "orvane.sys", bytes);
    fs::copy_file(shipped / "orvane.map", dir / "orvane.map", fs::copy_options::overwrite_existing);
    return dir / "orvane.sys";
}

// An image that breaks the port driver's contract ends the command with the
// contract's exit code, and stderr says what it broke: here its unmasking
// routine lost its sti, so its probe returns with interrupts masked.
TEST(DriverFlag, AnImageThatBreaksTheContractEndsWithTheViolationsExitCode)
{
    const fs::path dir = fs::temp_directory_path() / ("orvane-patched-image-" + std::to_string(::getpid()));
    const fs::path image = PatchedCopy(dir, std::string("\xFB\xC3", 2), std::string("\x90\xC3", 2), true);
    const CliRun run = RunCli({"--driver", image.string(), "scan"});
    EXPECT_EQ(run.exitCode, ToInt(ExitCode::Violation)) << run.err;
    EXPECT_EQ(ToInt(ExitCode::Violation), 44);
    EXPECT_NE(run.err.find("returned to the port driver with interrupts masked"), std::string::npos) << run.err;
    fs::remove_all(dir);
}

// What is no image the runner can load is a file error, named.
TEST(DriverFlag, RefusesWhatIsNoImage)
{
    const fs::path notAnImage = fs::temp_directory_path() / ("orvane-not-an-image-" + std::to_string(::getpid()));
    WriteFile(notAnImage, "MZ but nothing more");
    const fs::path dir = fs::temp_directory_path() / ("orvane-unstamped-image-" + std::to_string(::getpid()));
    // A byte of padding changed and the checksum left as it was.
    const fs::path unstamped = PatchedCopy(dir, std::string("\xFB\xC3\x90", 3), std::string("\xFB\xC3\xCC", 3), false);
    const struct {
        std::string file;
        std::string message;
    } cases[] = {
        {"/nonexistent/orvane.sys", "/nonexistent/orvane.sys: cannot be read"},
        {notAnImage.string(), "runs past the end of the file"},
        {unstamped.string(), "the system's loader refuses a boot driver whose checksum is wrong"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const CliRun run = RunCli({"--driver", c.file, "scan"});
        EXPECT_EQ(run.exitCode, ToInt(ExitCode::FileError)) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    fs::remove(notAnImage);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace orvane::tools::testing
