// The image server's forks of a start-up against fresh start-ups: corpus
// inputs, each again (its machine's start-up forked a second time) and with
// its last byte changed (another machine for some targets, the same for
// others), must show the same observables and count the same image blocks
// either way, and every run must count some.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/image_server.h"

namespace {

namespace fs = std::filesystem;
using orvane::fuzz::ImageServer;
using orvane::fuzz::kImageCounters;

struct Case {
    const char* target;
    const char* generation;
};

const Case kCases[] = {
    {"request_sequence", "current"}, {"request_sequence", "earlier"}, {"hostile_device", "current"},
    {"hostile_device", "earlier"},   {"failing_device", "current"},
};

// Inputs of the corpus that end within a few seconds on the image at the
// full wait bounds: the first few by name.
constexpr size_t kInputsPerCorpus = 2;

std::vector<std::vector<uint8_t>> InputsOf(const std::string& target) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(ORVANE_FUZZ_CORPUS_DIR) / target)) {
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    files.resize(std::min(files.size(), kInputsPerCorpus));
    std::vector<std::vector<uint8_t>> inputs;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        inputs.push_back(bytes);
        inputs.push_back(bytes);
        if (!bytes.empty()) bytes.back() = static_cast<uint8_t>(bytes.back() + 1);
        inputs.push_back(bytes);
    }
    return inputs;
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.target << " on the " << c.generation << " image"; }

class ImageServerForks : public testing::TestWithParam<Case> {};

TEST_P(ImageServerForks, ShowAndCountWhatFreshStartUpsDo) {
    const Case& c = GetParam();
    const fs::path image = fs::path(ORVANE_NT_BUILD_DIR) / c.generation / "orvane.sys";
    ASSERT_TRUE(fs::is_regular_file(image)) << image;
    ::setenv("ORVANE_FUZZ_IMAGE", image.c_str(), 1);
    const fs::path program = fs::path(ORVANE_FUZZ_SERVER_DIR) / (std::string(c.target) + "_image_server");
    std::vector<uint8_t> freshCounts(kImageCounters), forkedCounts(kImageCounters);
    ImageServer fresh(program, freshCounts, true);
    ImageServer forked(program, forkedCounts);
    const auto inputs = InputsOf(c.target);
    ASSERT_FALSE(inputs.empty());
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE("input " + std::to_string(i / 3) + (i % 3 == 1 ? ", again" : i % 3 == 2 ? ", last byte changed" : ""));
        const auto shownFresh = fresh.Run(inputs[i], 0);
        const auto shownForked = forked.Run(inputs[i], 0);
        ASSERT_TRUE(shownFresh.has_value());
        ASSERT_TRUE(shownForked.has_value());
        EXPECT_EQ(*shownFresh, *shownForked);
        EXPECT_EQ(freshCounts, forkedCounts);
        EXPECT_NE(std::count(freshCounts.begin(), freshCounts.end(), 0), static_cast<long>(kImageCounters))
            << "no block of the image counted";
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, ImageServerForks, testing::ValuesIn(kCases), [](const auto& info) {
    return std::string(info.param.target) + "_" + info.param.generation;
});

}  // namespace
