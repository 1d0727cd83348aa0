/* The data phase: remainder and blocks, the paced roads, the INQUIRY rule. */
#ifndef ORVANE_ENGINE_DATA_PHASE_H
#define ORVANE_ENGINE_DATA_PHASE_H

#include "frame/records.h"

#define BLOCK_DELAY_UNIT_US 100
#define SCSI_DEVICE_TYPE_MASK 0x1F
#define SCSI_DEVICE_TYPE_SCANNER 0x06

VOID DataPhase(PHW_DEVICE_EXTENSION Adapter);
VOID DataInPhase(PHW_DEVICE_EXTENSION Adapter);
VOID DataOutPhase(PHW_DEVICE_EXTENSION Adapter);
PUCHAR ReadDataBlock(PHW_DEVICE_EXTENSION Adapter, PUCHAR Buffer, ULONG Count, UCHAR Paced);
/* The block read checked byte by byte: returns the pointer after the last byte that came. */
PUCHAR ReadCheckedBlock(PHW_DEVICE_EXTENSION Adapter, PUCHAR Buffer, ULONG Count);
/* Returns the bytes the target offered and the buffer took, up to a byte it hung on. */
ULONG ReadDataBytes(PHW_DEVICE_EXTENSION Adapter, ULONG Count, PUCHAR Buffer);
const UCHAR* WriteDataBlock(PHW_DEVICE_EXTENSION Adapter, const UCHAR* Buffer, ULONG Count);

#endif /* ORVANE_ENGINE_DATA_PHASE_H */
