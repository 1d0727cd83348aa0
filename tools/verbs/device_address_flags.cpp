#include "tools/verbs/device_address_flags.h"

#include "tools/verbs/flag_set.h"

namespace orvane::tools {

void AddDeviceFlags(FlagSet& verb, DeviceAddress& address, bool withLun) {
    verb.Option("-t,--id", address.id, "SCSI id of the device (0-7)").Required().Within(0, 7);
    if (withLun) {
        verb.Option("-l,--lun", address.lun, "Logical unit (0-7, default 0)").Within(0, 7);
    }
}

}  // namespace orvane::tools
