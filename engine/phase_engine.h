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
/* Past this many passes the request ends whatever the bus shows. */
#define WATCHDOG_FINAL_PHASE_PASSES (WATCHDOG_PHASE_PASSES + 1000000 / ORVANE_WAIT_SCALE)
#define WATCHDOG_UNIQUE_ID 0x10
#define OVERRUN_UNIQUE_ID 0x11
#define STALLED_HANDSHAKE_UNIQUE_ID 0x12
#define NO_STATUS_UNIQUE_ID 5

VOID StartRequest(PHW_DEVICE_EXTENSION Adapter, PSPECIFIC_LU_EXTENSION Unit,
                  PSCSI_REQUEST_BLOCK Srb);
VOID RunPhaseEngine(PHW_DEVICE_EXTENSION Adapter);
VOID DecodeBusPhase(PHW_DEVICE_EXTENSION Adapter);
VOID CompleteActiveRequest(PHW_DEVICE_EXTENSION Adapter);

/* An error-log entry for a request, with its path, target and unit. */
VOID LogRequestError(PHW_DEVICE_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, ULONG ErrorCode,
                     ULONG UniqueId);

#endif /* ORVANE_ENGINE_PHASE_ENGINE_H */
