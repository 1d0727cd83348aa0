// The option string as the port driver hands it over: any bytes up to the
// terminating zero. The parser must read nothing past that zero and leave
// every setting in its range, and the driver's own flag bits as they were.
#include <cstdint>
#include <vector>

#include "frame/options.h"
#include "frame/port_routines.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using orvane::fuzz::Require;
    // An exact-size copy: a read past the zero lands outside it.
    std::vector<CHAR> text(data, data + size);
    text.push_back('\0');

    HW_DEVICE_EXTENSION adapter{};
    for (ULONG target = 0; target < TARGET_FLAG_WORDS; ++target) {
        adapter.TargetFlags[target] = 0xFFFF'FFF0u;  // the driver's bits, all set
    }
    ApplyAdapterDefaults(&adapter);
    ParseOptionString(&adapter, text.data());

    Require(adapter.InitiatorId <= 7, "initiator id out of range");
    Require(adapter.BlockDelay <= 0x0F, "block delay out of range");
    for (ULONG target = 0; target < TARGET_FLAG_WORDS; ++target) {
        Require((adapter.TargetFlags[target] & ~static_cast<ULONG>(TF_OPTION_BITS)) == 0xFFFF'FFF0u,
                "/z changed a flag bit outside its four");
        Require(adapter.TargetFlags[target] == adapter.TargetFlags[0], "/z left the targets' words unequal");
    }
    return 0;
}
