/* The state handlers for selection, command, status and the messages. */
#ifndef ORVANE_ENGINE_PHASES_H
#define ORVANE_ENGINE_PHASES_H

#include "frame/records.h"

#define SCSI_OPCODE_INQUIRY 0x12
#define SCSI_MESSAGE_COMMAND_COMPLETE 0x00
#define SCSI_MESSAGE_REJECT 0x07

VOID ArbitrationPhase(PHW_DEVICE_EXTENSION Adapter);
VOID SelectionPhase(PHW_DEVICE_EXTENSION Adapter);
VOID CommandPhase(PHW_DEVICE_EXTENSION Adapter);
VOID StatusPhase(PHW_DEVICE_EXTENSION Adapter);
VOID MessageInPhase(PHW_DEVICE_EXTENSION Adapter);
VOID MessageOutPhase(PHW_DEVICE_EXTENSION Adapter);

#endif /* ORVANE_ENGINE_PHASES_H */
