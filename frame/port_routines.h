/*
 * The routines the port driver calls, registered by DriverEntry. They bear
 * the port driver's slot names.
 */
#ifndef ORVANE_FRAME_PORT_ROUTINES_H
#define ORVANE_FRAME_PORT_ROUTINES_H

#include "frame/records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The driver's only entry point known to the system. */
NTSTATUS ORVANE_STDCALL DriverEntry(PVOID DriverObject, PVOID Argument2);

#ifdef __cplusplus
}
#endif

ULONG ORVANE_STDCALL HwFindAdapter(PVOID HwDeviceExtension, PVOID HwContext, PVOID BusInformation,
                                   PCHAR ArgumentString, PVOID ConfigInfo, PBOOLEAN Again);
BOOLEAN ORVANE_STDCALL HwInitialize(PVOID HwDeviceExtension);
BOOLEAN ORVANE_STDCALL HwStartIo(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb);
BOOLEAN ORVANE_STDCALL HwResetBus(PVOID HwDeviceExtension, ULONG PathId);
BOOLEAN ORVANE_STDCALL HwInterrupt(PVOID HwDeviceExtension);
VOID ORVANE_STDCALL HwDmaStarted(PVOID HwDeviceExtension);

/* Adapter defaults applied by HwFindAdapter before the option string. */
VOID ApplyAdapterDefaults(PHW_DEVICE_EXTENSION Adapter);

#endif /* ORVANE_FRAME_PORT_ROUTINES_H */
