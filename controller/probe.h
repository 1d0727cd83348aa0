/* Finding the adapter behind one of the three parallel-port bases. */
#ifndef ORVANE_CONTROLLER_PROBE_H
#define ORVANE_CONTROLLER_PROBE_H

#include "frame/records.h"

#define PROBE_BASE_COUNT 3
#define SETTLE_AFTER_RESET 8000 /* SettleDelay count: 1.28 s */
#define SETTLE_AFTER_FOUND 4000 /* 0.64 s */
#define SETTLE_STALLS_PER_COUNT 40
#define SETTLE_STALL_US 4

BOOLEAN ProbeAdapter(PHW_DEVICE_EXTENSION Adapter);
BOOLEAN CheckRegisterSignature(PHW_DEVICE_EXTENSION Adapter);
VOID SettleDelay(ULONG Count);

#endif /* ORVANE_CONTROLLER_PROBE_H */
