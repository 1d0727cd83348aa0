// The machine description text. Either a MachineError naming the clause, or
// a configuration whose every field is one a machine can be built from. No
// machine is built: a description may name any file as an image, and ask
// for disks of gigabytes.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "sim/machine_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace orvane;
    sim::MachineConfig config;
    try {
        config = sim::ParseMachineDescription(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const sim::MachineError&) {
        return 0;
    }
    fuzz::Require(!config.ports.empty() && config.ports.size() <= 3, "a machine with no port or more than three");
    for (const auto& port : config.ports) {
        fuzz::Require(port.base == 0x378 || port.base == 0x278 || port.base == 0x3BC, "a port at no parallel-port base");
    }
    for (const auto& device : config.targets) {
        fuzz::Require(device.sizeBytes % 512 == 0, "a disk size that is not whole blocks");
    }
    return 0;
}
