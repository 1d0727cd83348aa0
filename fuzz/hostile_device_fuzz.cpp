// The hostile device, its transfers whole (fuzz/hostile_device.h).
#include "fuzz/hostile_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return orvane::fuzz::RunHostileDevice(data, size, false);
}
