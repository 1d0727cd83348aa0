// The configuration record the port driver hands HwFindAdapter: what it
// supplies before the call, and what it accepts back after it.
#pragma once

#include <string>
#include <vector>

#include "host/claimed_range_trap.h"
#include "host/registration.h"
#include "platform/scsi_port_interface.h"

namespace orvane::host {

// Either generation's record; the earlier one's fields are the common
// initial sequence of both, so `earlier` reads the shared fields of either.
union ConfigurationRecord {
    PORT_CONFIGURATION_INFORMATION_EARLIER earlier;
    PORT_CONFIGURATION_INFORMATION_CURRENT current;
};

// Fills the record as the system's port driver does for an adapter on a bus
// that reports no resources: nothing assigned, every miniport-set field
// SP_UNINITIALIZED_VALUE, AccessRanges pointing at `ranges` (zeroed,
// NumberOfAccessRanges of them).
void PrefillConfiguration(ConfigurationRecord& record, const MiniportRegistration& registration,
                          ACCESS_RANGE* ranges);

// One line per field HwFindAdapter left invalid after reporting the adapter
// found; empty when the configuration is sound.
std::vector<std::string> CheckReportedConfiguration(const ConfigurationRecord& record,
                                                    const MiniportRegistration& registration,
                                                    const ACCESS_RANGE* expectedRanges);

// The ranges of the port driver's own array that claim anything (length > 0).
std::vector<ClaimedRange> ClaimedRangesOf(const ACCESS_RANGE* ranges, ULONG count);

}  // namespace orvane::host
