/*
 * The SCSI port driver interface as this miniport uses it: the records the
 * port driver shares with us, the values that travel in them, and the
 * services we call.
 *
 * Two generations of the interface exist. The earlier one's registration and
 * configuration records end before the fields the later one appended; the
 * port driver tells the two apart by HwInitializationDataSize. One build
 * setting, ORVANE_EARLIER_INTERFACE (0 or 1), picks the generation the driver
 * is built against. Both layouts are declared here under their own names so
 * that a port driver (our stand-in in host/) can accept either.
 *
 *   HW_INITIALIZATION_DATA, current only:  VendorIdLength, VendorId,
 *                                          ReservedUshort, DeviceIdLength,
 *                                          DeviceId
 *   PORT_CONFIGURATION_INFORMATION,
 *                          current only:   MapBuffers, NeedPhysicalAddresses,
 *                                          TaggedQueuing, AutoRequestSense,
 *                                          MultipleRequestPerLu, ReceiveEvent,
 *                                          RealModeInitialized,
 *                                          BufferAccessScsiPortControlled,
 *                                          MaximumNumberOfTargets,
 *                                          ReservedUchars, SlotNumber,
 *                                          BusInterruptLevel2,
 *                                          BusInterruptVector2, InterruptMode2,
 *                                          DmaChannel2, DmaPort2, DmaWidth2,
 *                                          DmaSpeed2
 *
 * Every field the driver reads or writes exists in both generations.
 */
#ifndef ORVANE_PLATFORM_SCSI_PORT_INTERFACE_H
#define ORVANE_PLATFORM_SCSI_PORT_INTERFACE_H

#include "platform/types.h"

#ifndef ORVANE_EARLIER_INTERFACE
#define ORVANE_EARLIER_INTERFACE 0
#endif

/* ---- Values that travel in the records ---------------------------------- */

typedef enum _INTERFACE_TYPE {
    Internal = 0,
    Isa = 1,
    Eisa = 2,
    MicroChannel = 3
} INTERFACE_TYPE;

typedef enum _KINTERRUPT_MODE {
    LevelSensitive = 0,
    Latched = 1
} KINTERRUPT_MODE;

typedef enum _DMA_WIDTH {
    Width8Bits = 0,
    Width16Bits = 1,
    Width32Bits = 2
} DMA_WIDTH;

typedef enum _DMA_SPEED {
    Compatible = 0,
    TypeA = 1,
    TypeB = 2,
    TypeC = 3
} DMA_SPEED;

#define SP_UNINITIALIZED_VALUE ((ULONG)~0u)

/* HwFindAdapter results */
#define SP_RETURN_NOT_FOUND 0
#define SP_RETURN_FOUND 1
#define SP_RETURN_ERROR 2
#define SP_RETURN_BAD_CONFIG 3

/* Error-log codes (ScsiPortLogError) */
#define SP_BUS_PARITY_ERROR 0x0001
#define SP_UNEXPECTED_DISCONNECT 0x0002
#define SP_INVALID_RESELECTION 0x0003
#define SP_BUS_TIME_OUT 0x0004
#define SP_PROTOCOL_ERROR 0x0005
#define SP_INTERNAL_ADAPTER_ERROR 0x0006
#define SP_REQUEST_TIMEOUT 0x0007
#define SP_IRQ_NOT_RESPONDING 0x0008
#define SP_BAD_FW_WARNING 0x0009
#define SP_BAD_FW_ERROR 0x000A

/* SRB functions */
#define SRB_FUNCTION_EXECUTE_SCSI 0x00
#define SRB_FUNCTION_CLAIM_DEVICE 0x01
#define SRB_FUNCTION_IO_CONTROL 0x02
#define SRB_FUNCTION_RECEIVE_EVENT 0x03
#define SRB_FUNCTION_RELEASE_QUEUE 0x04
#define SRB_FUNCTION_ATTACH_DEVICE 0x05
#define SRB_FUNCTION_RELEASE_DEVICE 0x06
#define SRB_FUNCTION_SHUTDOWN 0x07
#define SRB_FUNCTION_FLUSH 0x08
#define SRB_FUNCTION_ABORT_COMMAND 0x10
#define SRB_FUNCTION_RELEASE_RECOVERY 0x11
#define SRB_FUNCTION_RESET_BUS 0x12
#define SRB_FUNCTION_RESET_DEVICE 0x13
#define SRB_FUNCTION_TERMINATE_IO 0x14
#define SRB_FUNCTION_FLUSH_QUEUE 0x15

/* SRB status values */
#define SRB_STATUS_PENDING 0x00
#define SRB_STATUS_SUCCESS 0x01
#define SRB_STATUS_ABORTED 0x02
#define SRB_STATUS_ABORT_FAILED 0x03
#define SRB_STATUS_ERROR 0x04
#define SRB_STATUS_BUSY 0x05
#define SRB_STATUS_INVALID_REQUEST 0x06
#define SRB_STATUS_INVALID_PATH_ID 0x07
#define SRB_STATUS_NO_DEVICE 0x08
#define SRB_STATUS_TIMEOUT 0x09
#define SRB_STATUS_SELECTION_TIMEOUT 0x0A
#define SRB_STATUS_COMMAND_TIMEOUT 0x0B
#define SRB_STATUS_MESSAGE_REJECTED 0x0D
#define SRB_STATUS_BUS_RESET 0x0E
#define SRB_STATUS_PARITY_ERROR 0x0F
#define SRB_STATUS_REQUEST_SENSE_FAILED 0x10
#define SRB_STATUS_NO_HBA 0x11
#define SRB_STATUS_DATA_OVERRUN 0x12
#define SRB_STATUS_UNEXPECTED_BUS_FREE 0x13
#define SRB_STATUS_PHASE_SEQUENCE_FAILURE 0x14
#define SRB_STATUS_BAD_SRB_BLOCK_LENGTH 0x15
#define SRB_STATUS_REQUEST_FLUSHED 0x16
#define SRB_STATUS_INVALID_LUN 0x20
#define SRB_STATUS_INVALID_TARGET_ID 0x21
#define SRB_STATUS_BAD_FUNCTION 0x22
#define SRB_STATUS_ERROR_RECOVERY 0x23

/* Status values the port driver returns from ScsiPortInitialize. */
#define STATUS_SUCCESS ((NTSTATUS)0x00000000)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000D)
#define STATUS_REVISION_MISMATCH ((NTSTATUS)0xC0000059)
#define STATUS_DEVICE_DOES_NOT_EXIST ((NTSTATUS)0xC00000C0)

/* Notification types (ScsiPortNotification) */
typedef enum _SCSI_NOTIFICATION_TYPE {
    RequestComplete = 0,
    NextRequest = 1,
    NextLuRequest = 2,
    ResetDetected = 3,
    CallDisableInterrupts = 4,
    CallEnableInterrupts = 5,
    RequestTimerCall = 6
} SCSI_NOTIFICATION_TYPE;

/* ---- Records ------------------------------------------------------------ */

/* SrbFlags: which way the request's data goes. Both bits leave it to the
   target; neither means the request moves no data. */
#define SRB_FLAGS_DATA_IN 0x00000040
#define SRB_FLAGS_DATA_OUT 0x00000080
#define SRB_FLAGS_NO_DATA_TRANSFER 0x00000000
#define SRB_FLAGS_UNSPECIFIED_DIRECTION (SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT)

#define SCSI_MAXIMUM_BUSES 8
#define SCSI_MAXIMUM_CDB_LENGTH 16

typedef struct _ACCESS_RANGE {
    SCSI_PHYSICAL_ADDRESS RangeStart;
    ULONG RangeLength;
    BOOLEAN RangeInMemory;
} ACCESS_RANGE, *PACCESS_RANGE;

typedef struct _SCSI_REQUEST_BLOCK {
    USHORT Length;
    UCHAR Function;
    UCHAR SrbStatus;
    UCHAR ScsiStatus;
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
    UCHAR QueueTag;
    UCHAR QueueAction;
    UCHAR CdbLength;
    UCHAR SenseInfoBufferLength;
    ULONG SrbFlags;
    ULONG DataTransferLength;
    ULONG TimeOutValue;
    PVOID DataBuffer;
    PVOID SenseInfoBuffer;
    struct _SCSI_REQUEST_BLOCK* NextSrb;
    PVOID OriginalRequest;
    PVOID SrbExtension;
    ULONG QueueSortKey;
    UCHAR Cdb[SCSI_MAXIMUM_CDB_LENGTH];
} SCSI_REQUEST_BLOCK, *PSCSI_REQUEST_BLOCK;

/* The fields both generations of the configuration record share, in order. */
#define ORVANE_PORT_CONFIGURATION_EARLIER_FIELDS \
    ULONG Length;                                \
    ULONG SystemIoBusNumber;                     \
    INTERFACE_TYPE AdapterInterfaceType;         \
    ULONG BusInterruptLevel;                     \
    ULONG BusInterruptVector;                    \
    KINTERRUPT_MODE InterruptMode;               \
    ULONG MaximumTransferLength;                 \
    ULONG NumberOfPhysicalBreaks;                \
    ULONG DmaChannel;                            \
    ULONG DmaPort;                               \
    DMA_WIDTH DmaWidth;                          \
    DMA_SPEED DmaSpeed;                          \
    ULONG AlignmentMask;                         \
    ULONG NumberOfAccessRanges;                  \
    ACCESS_RANGE (*AccessRanges)[];              \
    PVOID Reserved;                              \
    UCHAR NumberOfBuses;                         \
    UCHAR InitiatorBusId[SCSI_MAXIMUM_BUSES];    \
    BOOLEAN ScatterGather;                       \
    BOOLEAN Master;                              \
    BOOLEAN CachesData;                          \
    BOOLEAN AdapterScansDown;                    \
    BOOLEAN AtdiskPrimaryClaimed;                \
    BOOLEAN AtdiskSecondaryClaimed;              \
    BOOLEAN Dma32BitAddresses;                   \
    BOOLEAN DemandMode;

typedef struct _PORT_CONFIGURATION_INFORMATION_EARLIER {
    ORVANE_PORT_CONFIGURATION_EARLIER_FIELDS
} PORT_CONFIGURATION_INFORMATION_EARLIER;

typedef struct _PORT_CONFIGURATION_INFORMATION_CURRENT {
    ORVANE_PORT_CONFIGURATION_EARLIER_FIELDS
    BOOLEAN MapBuffers;
    BOOLEAN NeedPhysicalAddresses;
    BOOLEAN TaggedQueuing;
    BOOLEAN AutoRequestSense;
    BOOLEAN MultipleRequestPerLu;
    BOOLEAN ReceiveEvent;
    BOOLEAN RealModeInitialized;
    BOOLEAN BufferAccessScsiPortControlled;
    UCHAR MaximumNumberOfTargets;
    UCHAR ReservedUchars[2];
    ULONG SlotNumber;
    ULONG BusInterruptLevel2;
    ULONG BusInterruptVector2;
    KINTERRUPT_MODE InterruptMode2;
    ULONG DmaChannel2;
    ULONG DmaPort2;
    DMA_WIDTH DmaWidth2;
    DMA_SPEED DmaSpeed2;
} PORT_CONFIGURATION_INFORMATION_CURRENT;

/* Routines the driver registers. */
typedef ULONG(ORVANE_STDCALL* PHW_FIND_ADAPTER)(PVOID HwDeviceExtension, PVOID HwContext,
                                                PVOID BusInformation, PCHAR ArgumentString,
                                                PVOID ConfigInfo, PBOOLEAN Again);
typedef BOOLEAN(ORVANE_STDCALL* PHW_INITIALIZE)(PVOID HwDeviceExtension);
typedef BOOLEAN(ORVANE_STDCALL* PHW_STARTIO)(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb);
typedef BOOLEAN(ORVANE_STDCALL* PHW_INTERRUPT)(PVOID HwDeviceExtension);
typedef BOOLEAN(ORVANE_STDCALL* PHW_RESET_BUS)(PVOID HwDeviceExtension, ULONG PathId);
typedef VOID(ORVANE_STDCALL* PHW_DMA_STARTED)(PVOID HwDeviceExtension);
typedef BOOLEAN(ORVANE_STDCALL* PHW_ADAPTER_STATE)(PVOID HwDeviceExtension, PVOID Context,
                                                   BOOLEAN SaveState);

/* The fields both generations of the registration record share, in order. */
#define ORVANE_HW_INITIALIZATION_EARLIER_FIELDS \
    ULONG HwInitializationDataSize;             \
    INTERFACE_TYPE AdapterInterfaceType;        \
    PHW_INITIALIZE HwInitialize;                \
    PHW_STARTIO HwStartIo;                      \
    PHW_INTERRUPT HwInterrupt;                  \
    PHW_FIND_ADAPTER HwFindAdapter;             \
    PHW_RESET_BUS HwResetBus;                   \
    PHW_DMA_STARTED HwDmaStarted;               \
    PHW_ADAPTER_STATE HwAdapterState;           \
    ULONG DeviceExtensionSize;                  \
    ULONG SpecificLuExtensionSize;              \
    ULONG SrbExtensionSize;                     \
    ULONG NumberOfAccessRanges;                 \
    PVOID Reserved;                             \
    BOOLEAN MapBuffers;                         \
    BOOLEAN NeedPhysicalAddresses;              \
    BOOLEAN TaggedQueuing;                      \
    BOOLEAN AutoRequestSense;                   \
    BOOLEAN MultipleRequestPerLu;               \
    BOOLEAN ReceiveEvent;

typedef struct _HW_INITIALIZATION_DATA_EARLIER {
    ORVANE_HW_INITIALIZATION_EARLIER_FIELDS
} HW_INITIALIZATION_DATA_EARLIER;

typedef struct _HW_INITIALIZATION_DATA_CURRENT {
    ORVANE_HW_INITIALIZATION_EARLIER_FIELDS
    USHORT VendorIdLength;
    PVOID VendorId;
    USHORT ReservedUshort;
    USHORT DeviceIdLength;
    PVOID DeviceId;
} HW_INITIALIZATION_DATA_CURRENT;

#if ORVANE_EARLIER_INTERFACE
typedef HW_INITIALIZATION_DATA_EARLIER HW_INITIALIZATION_DATA;
typedef PORT_CONFIGURATION_INFORMATION_EARLIER PORT_CONFIGURATION_INFORMATION;
#else
typedef HW_INITIALIZATION_DATA_CURRENT HW_INITIALIZATION_DATA;
typedef PORT_CONFIGURATION_INFORMATION_CURRENT PORT_CONFIGURATION_INFORMATION;
#endif
typedef HW_INITIALIZATION_DATA* PHW_INITIALIZATION_DATA;
typedef PORT_CONFIGURATION_INFORMATION* PPORT_CONFIGURATION_INFORMATION;

/* ---- Services of the port driver ---------------------------------------- */
/*
 * ScsiPortNotification takes a variable argument list and so uses the C
 * convention; every other service is stdcall. This list is also the list of
 * imports the shipped image may have.
 */
#ifdef __cplusplus
extern "C" {
#endif

ULONG ORVANE_STDCALL ScsiPortInitialize(PVOID Argument1, PVOID Argument2,
                                        PHW_INITIALIZATION_DATA HwInitializationData,
                                        PVOID HwContext);
PVOID ORVANE_STDCALL ScsiPortGetLogicalUnit(PVOID HwDeviceExtension, UCHAR PathId,
                                            UCHAR TargetId, UCHAR Lun);
VOID ORVANE_CDECL ScsiPortNotification(SCSI_NOTIFICATION_TYPE NotificationType,
                                       PVOID HwDeviceExtension, ...);
VOID ORVANE_STDCALL ScsiPortCompleteRequest(PVOID HwDeviceExtension, UCHAR PathId,
                                            UCHAR TargetId, UCHAR Lun, UCHAR SrbStatus);
VOID ORVANE_STDCALL ScsiPortLogError(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb,
                                     UCHAR PathId, UCHAR TargetId, UCHAR Lun, ULONG ErrorCode,
                                     ULONG UniqueId);
VOID ORVANE_STDCALL ScsiPortStallExecution(ULONG Delay);
SCSI_PHYSICAL_ADDRESS ORVANE_STDCALL ScsiPortConvertUlongToPhysicalAddress(ULONG UlongAddress);
VOID ORVANE_STDCALL ScsiPortFlushDma(PVOID HwDeviceExtension);

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_PLATFORM_SCSI_PORT_INTERFACE_H */
