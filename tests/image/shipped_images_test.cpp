// The table of image checks, run on the kernel image of each interface
// generation that `make sys` builds. A missing image fails every check with
// the path and how to build it.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <tuple>

#include "tests/image/image_checks.h"
#include "tests/image/pe_image.h"

namespace orvane::image {
namespace {

const char* const kGenerations[] = {"current", "earlier"};
constexpr uintmax_t kSizeAim = 12 * 1024;

std::filesystem::path GenerationDir(const std::string& generation) {
    return std::filesystem::path(ORVANE_NT_BUILD_DIR) / generation;
}

struct LoadedImage {
    pe::PeImage image;
    ImageExpectations expected;
};

// Fails the running test (and returns nothing) when the image cannot be read.
std::optional<LoadedImage> Load(const std::string& generation) {
    const auto path = GenerationDir(generation) / "orvane.sys";
    if (!std::filesystem::exists(path)) {
        ADD_FAILURE() << path << " is missing: build the kernel images with `make sys`";
        return std::nullopt;
    }
    try {
        LoadedImage loaded{pe::LoadPeImage(path), {}};
        loaded.expected.services = DeclaredServices(
            ReadText(std::filesystem::path(ORVANE_SOURCE_DIR) / "platform" / "scsi_port_interface.h"));
        loaded.expected.driverEntryAddress =
            DriverEntryFromMap(ReadText(GenerationDir(generation) / "orvane.map"));
        // Each image is stamped for the first release of its generation of
        // the port driver: the earlier records for NT 3.1, the current ones
        // for NT 3.5, which appended their fields.
        loaded.expected.systemVersion =
            generation == "earlier" ? std::pair<uint16_t, uint16_t>{3, 10} : std::pair<uint16_t, uint16_t>{3, 50};
        return loaded;
    } catch (const std::exception& error) {
        ADD_FAILURE() << path << ": " << error.what();
        return std::nullopt;
    }
}

class ShippedImage : public testing::TestWithParam<std::tuple<const char*, size_t>> {};

TEST_P(ShippedImage, PassesCheck) {
    const auto [generation, index] = GetParam();
    const ImageCheck& check = ImageChecks()[index];
    const auto loaded = Load(generation);
    if (!loaded) return;
    for (const std::string& fault : check.run(loaded->image, loaded->expected)) {
        ADD_FAILURE() << generation << "/orvane.sys, " << check.name << ": " << fault;
    }
}

INSTANTIATE_TEST_SUITE_P(Images, ShippedImage,
                         testing::Combine(testing::ValuesIn(kGenerations),
                                          testing::Range(size_t{0}, ImageChecks().size())),
                         [](const testing::TestParamInfo<std::tuple<const char*, size_t>>& info) {
                             return std::string(std::get<0>(info.param)) + "_" +
                                    ImageChecks()[std::get<1>(info.param)].name;
                         });

class ShippedImageSize : public testing::TestWithParam<const char*> {};

// Reported, not asserted: the size is a figure to watch, not a pass mark.
TEST_P(ShippedImageSize, IsReported) {
    const auto loaded = Load(GetParam());
    if (!loaded) return;
    const uintmax_t size = loaded->image.fileSize;
    std::cout << GetParam() << "/orvane.sys: " << size << " bytes (aim: under " << kSizeAim
              << ")\n";
    RecordProperty("bytes", std::to_string(size));
}

INSTANTIATE_TEST_SUITE_P(Images, ShippedImageSize, testing::ValuesIn(kGenerations));

}  // namespace
}  // namespace orvane::image
