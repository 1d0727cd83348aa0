#include "tools/verbs/device_address_flags.h"

#include <CLI/CLI.hpp>

namespace orvane::tools {

void AddDeviceFlags(CLI::App& verb, DeviceAddress& address, bool withLun)
{
    verb.add_option("-t,--id", address.id, "SCSI id of the device (0-7)")
        ->required()
        ->check(CLI::Range(0, 7));
    if (withLun) {
        verb.add_option("-l,--lun", address.lun, "Logical unit (0-7, default 0)")->check(CLI::Range(0, 7));
    }
}

}  // namespace orvane::tools
