// A fuzz target's image server (fuzz/image_server.h): the target's own
// input run, on the image ORVANE_FUZZ_IMAGE names, for inputs from stdin.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/image_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    std::string error;
    const auto options = orvane::fuzz::ParseServerOptions(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "image server: %s\n", error.c_str());
        return 2;
    }
    return orvane::fuzz::ServeImageRuns(&LLVMFuzzerTestOneInput, *options);
}
