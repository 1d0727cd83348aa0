// scanimage against the simulated scanner: the picture in the PGM file is
// the scanner's test pattern (pixel x of line y is x + y, modulo 256), at
// the size asked for.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/tools/cli_runner.h"

namespace orvane::tools::testing {
namespace {

namespace fs = std::filesystem;

TEST(ScanImage, ThePictureIsTheTestPattern)
{
    const fs::path file = fs::temp_directory_path() / ("orvane-scanimage-" + std::to_string(::getpid()) + ".pgm");
    struct Case {
        std::vector<std::string> size;
        uint32_t width;
        uint32_t lines;
    };
    const std::vector<Case> cases = {
        {{}, 256, 256},                                                   // the defaults
        {{"--width", "64", "--lines", "16"}, 64, 16},
        {{"--resolution", "300", "--width", "333", "--lines", "7"}, 333, 7},  // not a multiple of the unit
        {{"--resolution", "75", "--width", "1000", "--lines", "70"}, 1000, 70},  // several READs
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.lines));
        std::vector<std::string> args = {"scanimage", "-t", "5", "-o", file.string()};
        args.insert(args.end(), c.size.begin(), c.size.end());
        const CliRun run = RunCli(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find("100% "), std::string::npos) << "progress: " << run.err;
        const std::string pgm = ReadFile(file);
        const std::string header = "P5\n" + std::to_string(c.width) + " " + std::to_string(c.lines) + "\n255\n";
        ASSERT_EQ(pgm.substr(0, header.size()), header);
        ASSERT_EQ(pgm.size(), header.size() + size_t{c.width} * c.lines);
        size_t wrong = 0;
        for (uint32_t y = 0; y < c.lines; ++y) {
            for (uint32_t x = 0; x < c.width; ++x) {
                wrong += static_cast<uint8_t>(pgm[header.size() + size_t{y} * c.width + x]) != ((x + y) & 0xFF);
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
    fs::remove(file);
}

TEST(ScanImage, OnlyAScannerScans)
{
    const CliRun run = RunCli({"scanimage", "-t", "0", "-o", "/dev/null"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("id 0 is no scanner"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace orvane::tools::testing
