// -t ID and -l LUN: the SCSI id and logical unit a verb talks to.
#pragma once

#include <cstdint>

namespace orvane::tools {

struct DeviceAddress {
    uint8_t id = 0;
    uint8_t lun = 0;
};

}  // namespace orvane::tools
