// scanimage against the simulated scanner: the picture in the PGM file is
// the scanner's test pattern (pixel x of line y is x + y, modulo 256), at
// the size asked for, or the user's own picture that the scanner was given,
// pixel for pixel at its resolution.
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

// A picture of the user's through the whole scan path (SET WINDOW, SCAN,
// READ through the driver and the link) and back into a PGM file.
TEST(ScanImage, APictureGivenToTheScannerComesBackPixelForPixel)
{
    const fs::path dir = fs::temp_directory_path() / ("orvane-scanimage-picture-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    constexpr uint32_t kWidth = 300;
    constexpr uint32_t kHeight = 170;
    std::string pixels;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) pixels += static_cast<char>((x * 7 + y * 13 + x * y) % 251);
    }
    const std::string header = "P5\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    const fs::path picture = dir / "picture.pgm";
    // As other programs write them: a comment in the header.
    const std::string written = "P5\n# drawn by the test\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) +
                                "\n255\n" + pixels;
    WriteFile(picture, written);
    const std::string target = "5=scanner:" + picture.string();
    const fs::path scanned = dir / "scanned.pgm";

    const CliRun same = RunCli({"--target", target, "scanimage", "-t", "5", "-o", scanned.string(), "--width",
                                std::to_string(kWidth), "--lines", std::to_string(kHeight)});
    ASSERT_EQ(same.exitCode, 0) << same.err;
    EXPECT_TRUE(ReadFile(scanned) == header + pixels) << "the picture's own pixels at its 100 dpi";

    // Twice as fine: every pixel twice in a line, every line twice.
    const CliRun fine = RunCli({"--target", target, "scanimage", "-t", "5", "-o", scanned.string(), "--resolution",
                                "200", "--width", std::to_string(2 * kWidth), "--lines", std::to_string(2 * kHeight)});
    ASSERT_EQ(fine.exitCode, 0) << fine.err;
    std::string doubled;
    for (uint32_t y = 0; y < 2 * kHeight; ++y) {
        for (uint32_t x = 0; x < 2 * kWidth; ++x) doubled += pixels[size_t{y / 2} * kWidth + x / 2];
    }
    EXPECT_TRUE(ReadFile(scanned) == "P5\n" + std::to_string(2 * kWidth) + " " + std::to_string(2 * kHeight) +
                                         "\n255\n" + doubled);

    WriteFile(dir / "text.pgm", "not a picture\n");
    struct Refused {
        std::string name;
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const std::vector<Refused> refusals = {
        {"no picture after the colon", {"--target", "5=scanner:", "scan"}, 1, "a picture file goes after the colon"},
        {"a missing picture", {"--target", "5=scanner:" + (dir / "absent.pgm").string(), "scan"}, 15,
         "cannot open picture"},
        {"no PGM", {"--target", "5=scanner:" + (dir / "text.pgm").string(), "scan"}, 15,
         "is no binary 8-bit grey PGM"},
        {"the scan over its own picture",
         {"--target", target, "scanimage", "-t", "5", "-o", picture.string()}, 1, "picture.pgm"},
    };
    for (const Refused& r : refusals) {
        SCOPED_TRACE(r.name);
        const CliRun run = RunCli(r.args);
        EXPECT_EQ(run.exitCode, r.exitCode) << run.err;
        EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
    }
    EXPECT_TRUE(ReadFile(picture) == written) << "the picture left as it was";
    fs::remove_all(dir);
}

TEST(ScanImage, OnlyAScannerScans)
{
    const CliRun run = RunCli({"scanimage", "-t", "0", "-o", "/dev/null"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("id 0 is no scanner"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace orvane::tools::testing
