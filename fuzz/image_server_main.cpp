// A fuzz target's image server (fuzz/image_server.h): the target's own
// input run, on the image ORVANE_FUZZ_IMAGE names, for inputs from stdin.
#include <cstddef>
#include <cstdint>

#include "fuzz/image_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main() { return orvane::fuzz::ServeImageRuns(&LLVMFuzzerTestOneInput); }
