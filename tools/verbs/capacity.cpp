// capacity: READ CAPACITY, decoded as sg_readcap does.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/command_outcome.h"
#include "tools/device_flags.h"
#include "tools/run_context.h"
#include "tools/text_format.h"
#include "tools/verbs/capacity.h"
#include "tools/verbs/device_address_flags.h"
#include "tools/verbs/flag_set.h"

namespace orvane::tools {
void AddCapacityFlags(FlagSet& verb, DeviceAddress& address) {
    AddDeviceFlags(verb, address, /*withLun=*/true);
}

void RunCapacity(const DeviceAddress& address, RunContext& run) {
    Session& session = run.Open();
    session.RequirePresent(address.id);
    const host::CapacityResult result = session.Helpers().ReadCapacity(address.id, address.lun);
    RequireSuccess(result.command, "READ CAPACITY");
    const uint64_t bytes = result.Blocks() * result.blockLength;
    if (run.Out().Json()) {
        run.Out().Doc()["capacity"] = {{"last_lba", result.lastLba},
                                       {"blocks", result.Blocks()},
                                       {"block_length", result.blockLength},
                                       {"bytes", bytes}};
        return;
    }
    run.Out().Text() << fmt::format("Read Capacity results:\n"
                                    "   Last LBA={} (0x{:x}), Number of logical blocks={}\n"
                                    "   Logical block length={} bytes\n"
                                    "Hence:\n"
                                    "   Device size: {}\n",
                                    result.lastLba, result.lastLba, result.Blocks(),
                                    result.blockLength, SizeWithCount(bytes));
}

}  // namespace orvane::tools
