/* Small questions every layer asks of the adapter record. */
#include "frame/records.h"

ULONG TargetFlagWord(const HW_DEVICE_EXTENSION* Adapter, UCHAR TargetId) {
    /*
     * Target 7 is the adapter's default id and has no word of its own; a
     * request to it (possible once /i moves the adapter) is run with every
     * flag clear rather than reading past the table.
     */
    if (TargetId >= TARGET_FLAG_WORDS) return 0;
    return Adapter->TargetFlags[TargetId];
}

USHORT LinkBasePort(const HW_DEVICE_EXTENSION* Adapter) {
    /* The probe only ever stores one of the three 16-bit parallel-port bases. */
    return static_cast<USHORT>(Adapter->LinkBase);
}

PSCSI_REQUEST_BLOCK ActiveSrb(const HW_DEVICE_EXTENSION* Adapter) {
    return Adapter->ActiveLu->Srb;
}

ULONG AdapterUniqueId(const HW_DEVICE_EXTENSION* Adapter) {
    /*
     * The log entry has room for 32 bits; on a wider host the low half is
     * still unique enough to tell adapters apart.
     */
    return static_cast<ULONG>(reinterpret_cast<uintptr_t>(Adapter));
}
