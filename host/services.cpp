// The port driver services as the miniport imports them: each hands its
// call to the live PortDriver.
#include <cstdarg>

#include "host/port_driver.h"

using orvane::host::HwCallbackRoutine;
using orvane::host::MiniportCallback;
using orvane::host::PortDriver;

namespace {

MiniportCallback Wrapped(HwCallbackRoutine routine) {
    if (routine == nullptr) return {};
    return [routine](PVOID extension) { routine(extension); };
}

}  // namespace

extern "C" ULONG ORVANE_STDCALL ScsiPortInitialize(PVOID Argument1, PVOID Argument2,
                                                   PHW_INITIALIZATION_DATA HwInitializationData,
                                                   PVOID HwContext) {
    PortDriver* port = PortDriver::Current();
    // With no port driver running there is no machine an adapter could be on.
    if (port == nullptr) return static_cast<ULONG>(STATUS_DEVICE_DOES_NOT_EXIST);
    return port->ServiceInitialize(Argument1, Argument2, HwInitializationData, HwContext);
}

extern "C" PVOID ORVANE_STDCALL ScsiPortGetLogicalUnit(PVOID HwDeviceExtension, UCHAR PathId,
                                                       UCHAR TargetId, UCHAR Lun) {
    PortDriver* port = PortDriver::Current();
    return port ? port->ServiceGetLogicalUnit(HwDeviceExtension, PathId, TargetId, Lun) : nullptr;
}

extern "C" VOID ORVANE_CDECL ScsiPortNotification(SCSI_NOTIFICATION_TYPE NotificationType,
                                                  PVOID HwDeviceExtension, ...) {
    PortDriver* port = PortDriver::Current();
    if (port == nullptr) return;
    // RequestComplete carries its SRB, the callbacks their routine and the
    // timer its interval; the unit of a NextLuRequest does not matter to a
    // port driver that gives out one request at a time.
    va_list arguments;
    va_start(arguments, HwDeviceExtension);
    switch (NotificationType) {
        case CallDisableInterrupts:
        case CallEnableInterrupts: {
            const auto routine = va_arg(arguments, HwCallbackRoutine);
            port->ServiceCallbackNotification(NotificationType, HwDeviceExtension, Wrapped(routine), 0);
            break;
        }
        case RequestTimerCall: {
            const auto routine = va_arg(arguments, HwCallbackRoutine);
            const auto microseconds = va_arg(arguments, ULONG);
            port->ServiceCallbackNotification(NotificationType, HwDeviceExtension, Wrapped(routine),
                                              microseconds);
            break;
        }
        case RequestComplete:
            port->ServiceNotification(NotificationType, HwDeviceExtension,
                                      va_arg(arguments, PSCSI_REQUEST_BLOCK));
            break;
        default:
            port->ServiceNotification(NotificationType, HwDeviceExtension, nullptr);
            break;
    }
    va_end(arguments);
}

extern "C" VOID ORVANE_STDCALL ScsiPortCompleteRequest(PVOID HwDeviceExtension, UCHAR PathId,
                                                       UCHAR TargetId, UCHAR Lun,
                                                       UCHAR SrbStatus) {
    if (PortDriver* port = PortDriver::Current()) {
        port->ServiceCompleteRequest(HwDeviceExtension, PathId, TargetId, Lun, SrbStatus);
    }
}

extern "C" VOID ORVANE_STDCALL ScsiPortLogError(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb,
                                                UCHAR PathId, UCHAR TargetId, UCHAR Lun,
                                                ULONG ErrorCode, ULONG UniqueId) {
    if (PortDriver* port = PortDriver::Current()) {
        port->ServiceLogError(HwDeviceExtension, Srb, PathId, TargetId, Lun, ErrorCode, UniqueId);
    }
}

extern "C" VOID ORVANE_STDCALL ScsiPortStallExecution(ULONG Delay) {
    if (PortDriver* port = PortDriver::Current()) {
        port->ServiceStall(Delay);
    } else if (orvane::hosted::PortBus* bus = orvane::hosted::AttachedPortBus()) {
        // The time passes on the machine whoever runs the driver.
        bus->Stall(Delay);
    }
}

extern "C" SCSI_PHYSICAL_ADDRESS ORVANE_STDCALL
ScsiPortConvertUlongToPhysicalAddress(ULONG UlongAddress) {
    SCSI_PHYSICAL_ADDRESS address;
    address.QuadPart = static_cast<LONGLONG>(UlongAddress);
    return address;
}

extern "C" VOID ORVANE_STDCALL ScsiPortFlushDma(PVOID HwDeviceExtension) {
    if (PortDriver* port = PortDriver::Current()) port->ServiceFlushDma(HwDeviceExtension);
}
