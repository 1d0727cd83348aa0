/* Registration with the SCSI port driver. */
#include "frame/port_routines.h"

/*
 * The routines the port driver calls work by polling on one parallel port, so
 * the registration asks for nothing beyond mapped buffers: no DMA, no tagged
 * queues, no automatic sense, one request per unit.
 */
#define SINGLE_CLAIMED_RANGE 1

extern "C" NTSTATUS ORVANE_STDCALL DriverEntry(PVOID DriverObject, PVOID Argument2) {
    HW_INITIALIZATION_DATA Registration = {};

    Registration.HwInitializationDataSize = sizeof(HW_INITIALIZATION_DATA);
    Registration.AdapterInterfaceType = Isa;
    Registration.HwInitialize = HwInitialize;
    Registration.HwStartIo = HwStartIo;
    Registration.HwInterrupt = HwInterrupt;
    Registration.HwFindAdapter = HwFindAdapter;
    Registration.HwResetBus = HwResetBus;
    Registration.HwDmaStarted = HwDmaStarted;
    Registration.HwAdapterState = nullptr;
    Registration.DeviceExtensionSize = sizeof(HW_DEVICE_EXTENSION);
    Registration.SpecificLuExtensionSize = sizeof(SPECIFIC_LU_EXTENSION);
    Registration.SrbExtensionSize = 0;
    Registration.NumberOfAccessRanges = SINGLE_CLAIMED_RANGE;
    /* The data phase moves bytes through DataBuffer's processor address. */
    Registration.MapBuffers = TRUE;
    Registration.NeedPhysicalAddresses = FALSE;
    Registration.TaggedQueuing = FALSE;
    Registration.AutoRequestSense = FALSE;
    Registration.MultipleRequestPerLu = FALSE;
    Registration.ReceiveEvent = FALSE;
#if !ORVANE_EARLIER_INTERFACE
    /* The adapter sits on no enumerable bus: no vendor or device id to match. */
    Registration.VendorIdLength = 0;
    Registration.VendorId = nullptr;
    Registration.DeviceIdLength = 0;
    Registration.DeviceId = nullptr;
#endif

    /*
     * HwFindAdapter ignores the context; it runs inside ScsiPortInitialize,
     * so a word on this stack outlives every use the port driver makes of it.
     */
    ULONG HwContext = 0;

    /*
     * Whatever the port driver decided (found, not found, refused) is the
     * driver's answer to the system.
     */
    return static_cast<NTSTATUS>(
        ScsiPortInitialize(DriverObject, Argument2, &Registration, &HwContext));
}
