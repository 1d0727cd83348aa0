/* One request from the bus-free wait to its completion. */
#ifndef ORVANE_ENGINE_PHASE_ENGINE_H
#define ORVANE_ENGINE_PHASE_ENGINE_H

#include "engine/request_states.h"
#include "frame/records.h"

#define PHASE_PASS_PAUSE_US 530
/* A fuzz build divides the watchdog's count by this (see controller/primitives.h). */
#ifndef ORVANE_WAIT_SCALE
#define ORVANE_WAIT_SCALE 1
#endif
#define WATCHDOG_PHASE_PASSES (10000000 / ORVANE_WAIT_SCALE)
#define WATCHDOG_UNIQUE_ID 0x10
#define NO_STATUS_UNIQUE_ID 5

VOID StartRequest(PHW_DEVICE_EXTENSION Adapter, PSPECIFIC_LU_EXTENSION Unit,
                  PSCSI_REQUEST_BLOCK Srb);
VOID RunPhaseEngine(PHW_DEVICE_EXTENSION Adapter);
VOID DecodeBusPhase(PHW_DEVICE_EXTENSION Adapter);
VOID CompleteActiveRequest(PHW_DEVICE_EXTENSION Adapter);

/* The adapter record's address as the 32-bit unique id of a log entry. */
ULONG AdapterUniqueId(const HW_DEVICE_EXTENSION* Adapter);

#endif /* ORVANE_ENGINE_PHASE_ENGINE_H */
