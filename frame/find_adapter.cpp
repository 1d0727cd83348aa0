/*
 * Adapter discovery: defaults, option string, probe, and the configuration
 * the port driver is told.
 */
#include "controller/probe.h"
#include "frame/options.h"
#include "frame/port_routines.h"
#include "link/block_transfer.h"
#include "link/link.h"

#define DEFAULT_INITIATOR_ID 7
#define DEFAULT_BLOCK_SIZE 512

/*
 * The range claimed for the adapter. The driver never touches these ports: it
 * reaches the adapter through the parallel port at LinkBase, which the
 * system's printer support owns. The claim only gives the port driver a
 * resource to hang the adapter on.
 */
#define CLAIMED_RANGE_START 0x388
#define CLAIMED_RANGE_LENGTH 3

/*
 * One 64 KiB buffer per request, in one piece: the data phase walks it with
 * the processor address, never with a DMA engine.
 */
#define MAXIMUM_TRANSFER_LENGTH 0x10000
#define SINGLE_PHYSICAL_BREAK 1
#define SINGLE_BUS 1

VOID ApplyAdapterDefaults(PHW_DEVICE_EXTENSION Adapter) {
    Adapter->InquiryPending = 0;
    /*
     * The option bits start clear; TF_UNBLOCKED keeps whatever the zero-filled
     * record holds until the option string or the INQUIRY rule sets it.
     */
    for (ULONG Target = 0; Target < TARGET_FLAG_WORDS; ++Target) {
        Adapter->TargetFlags[Target] &=
            ~static_cast<ULONG>(TF_NO_SPLIT_LINK | TF_NO_BYTE_LINK | TF_NO_EPP_LINK);
    }
    /* Nibble works on every port; detection moves up from it. */
    Adapter->LinkMode = LINK_NIBBLE;
    Adapter->EppActive = 0;
    Adapter->BlockReadRoutine[LINK_NIBBLE] = BlockReadNibble;
    Adapter->BlockReadRoutine[LINK_SPLIT] = BlockReadSplit;
    Adapter->BlockReadRoutine[LINK_BYTE] = BlockReadByte;
    Adapter->BlockReadRoutine[LINK_EPP] = BlockReadEpp;
    Adapter->BlockWriteRoutine[0] = BlockWriteStrobed;
    Adapter->BlockWriteRoutine[1] = BlockWriteEpp;
    Adapter->InitiatorId = DEFAULT_INITIATOR_ID;
    Adapter->BlockDelay = 0;
    Adapter->BlockSize = DEFAULT_BLOCK_SIZE;
    Adapter->ReadyLineTells = 0;
}

ULONG ORVANE_STDCALL HwFindAdapter(PVOID HwDeviceExtension, PVOID HwContext, PVOID BusInformation,
                                   PCHAR ArgumentString, PVOID ConfigInfo, PBOOLEAN Again) {
    (void)HwContext;
    (void)BusInformation;
    PHW_DEVICE_EXTENSION Adapter = static_cast<PHW_DEVICE_EXTENSION>(HwDeviceExtension);
    /*
     * The port driver hands over the configuration record of the generation
     * this driver was built for (it checked HwInitializationDataSize).
     */
    PPORT_CONFIGURATION_INFORMATION Config = static_cast<PPORT_CONFIGURATION_INFORMATION>(ConfigInfo);

    ApplyAdapterDefaults(Adapter);
    /* Before the probe: link mode detection reads the /z skip bits. */
    ParseOptionString(Adapter, ArgumentString);

    /* One adapter per driver: the port driver is never asked to look again. */
    *Again = FALSE;
    if (!ProbeAdapter(Adapter)) return SP_RETURN_NOT_FOUND;

    ACCESS_RANGE& Range = (*Config->AccessRanges)[0];
    Range.RangeStart = ScsiPortConvertUlongToPhysicalAddress(CLAIMED_RANGE_START);
    Range.RangeLength = CLAIMED_RANGE_LENGTH;
    Range.RangeInMemory = FALSE;

    /* Polled programmed I/O: no system DMA channel, no bus mastering. */
    Config->DmaChannel = SP_UNINITIALIZED_VALUE;
    Config->DmaWidth = Width8Bits;
    Config->DmaPort = 0;
    Config->ScatterGather = FALSE;
    Config->Master = FALSE;
    Config->Dma32BitAddresses = FALSE;
    Config->DemandMode = TRUE;
    Config->NumberOfBuses = SINGLE_BUS;
    Config->InitiatorBusId[0] = Adapter->InitiatorId;
    Config->MaximumTransferLength = MAXIMUM_TRANSFER_LENGTH;
    Config->NumberOfPhysicalBreaks = SINGLE_PHYSICAL_BREAK;
    /*
     * Whatever interrupt the port driver routes here is claimed at once by
     * HwInterrupt; latched is what an ISA parallel port line gives.
     */
    Config->InterruptMode = Latched;
    return SP_RETURN_FOUND;
}
