// The hostile device, a transfer now and then failing once inside the
// handshake of one of its bytes (fuzz/hostile_device.h).
#include "fuzz/hostile_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return orvane::fuzz::RunHostileDevice(data, size, true);
}
