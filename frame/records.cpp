// Access to the per-target flag words of the adapter record.
#include "frame/records.h"

ULONG TargetFlagWord(const HW_DEVICE_EXTENSION* Adapter, UCHAR TargetId) {
    // Target 7 is the adapter's default id and has no word of its own; a
    // request to it (possible once /i moves the adapter) is run with every
    // flag clear rather than reading past the table.
    if (TargetId >= TARGET_FLAG_WORDS) return 0;
    return Adapter->TargetFlags[TargetId];
}
