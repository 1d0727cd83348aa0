/*
 * Gives code under test the two port driver services it links against, passing stalls to whichever
 * bus is attached and turning error reports into entries a test can compare.
 */
#include "tests/support/fake_port_services.h"

#include "platform/hosted/port_bus.h"
#include "platform/scsi_port_interface.h"

namespace orvane::test {

std::vector<LoggedError>& FakeErrorLog() {
    static std::vector<LoggedError> entries;
    return entries;
}

}  // namespace orvane::test

extern "C" VOID ORVANE_STDCALL ScsiPortStallExecution(ULONG Delay) {
    // With no bus attached the delay is simply dropped.
    if (auto* bus = orvane::hosted::AttachedPortBus()) bus->Stall(Delay);
}

extern "C" VOID ORVANE_STDCALL ScsiPortLogError(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb,
                                                UCHAR PathId, UCHAR TargetId, UCHAR Lun,
                                                ULONG ErrorCode, ULONG UniqueId) {
    orvane::test::FakeErrorLog().push_back(
        {HwDeviceExtension, Srb, PathId, TargetId, Lun, ErrorCode, UniqueId});
}
