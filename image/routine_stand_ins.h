// Native routines that stand in for the image's registered routines: the
// port driver calls these through the registration record the runner hands
// it, and each one enters the image through the current runner.
#pragma once

#include "platform/scsi_port_interface.h"

namespace orvane::image {

NTSTATUS ORVANE_STDCALL ImageDriverEntry(PVOID driverObject, PVOID argument2);
ULONG ORVANE_STDCALL ImageHwFindAdapter(PVOID extension, PVOID context, PVOID busInformation,
                                        PCHAR argumentString, PVOID configuration, PBOOLEAN again);
BOOLEAN ORVANE_STDCALL ImageHwInitialize(PVOID extension);
BOOLEAN ORVANE_STDCALL ImageHwInterrupt(PVOID extension);
BOOLEAN ORVANE_STDCALL ImageHwStartIo(PVOID extension, PSCSI_REQUEST_BLOCK srb);
BOOLEAN ORVANE_STDCALL ImageHwResetBus(PVOID extension, ULONG pathId);
VOID ORVANE_STDCALL ImageHwDmaStarted(PVOID extension);

}  // namespace orvane::image
