#include "tests/host/fake_miniport.h"

#include <cstring>
#include <stdexcept>

namespace orvane::test {
namespace {

FakeMiniport* fake = nullptr;

constexpr ULONG kClaimedPort = 0x388;
constexpr ULONG kClaimedLength = 3;
constexpr ULONG kMaximumTransfer = 0x10000;

void ReportFound(PORT_CONFIGURATION_INFORMATION_EARLIER& config) {
    ACCESS_RANGE& range = (*config.AccessRanges)[0];
    range.RangeStart = ScsiPortConvertUlongToPhysicalAddress(kClaimedPort);
    range.RangeLength = kClaimedLength;
    range.RangeInMemory = FALSE;
    config.MaximumTransferLength = kMaximumTransfer;
    config.NumberOfBuses = 1;
    config.InitiatorBusId[0] = 7;
    config.InterruptMode = Latched;
}

ULONG ORVANE_STDCALL FindAdapter(PVOID adapter, PVOID, PVOID, PCHAR argumentString, PVOID configInfo,
                                 PBOOLEAN again) {
    const auto* bytes = static_cast<const uint8_t*>(adapter);
    fake->adapterRecordZeroAtFind = true;
    for (size_t i = 0; i < sizeof(FakeAdapter); ++i) {
        if (bytes[i] != 0) fake->adapterRecordZeroAtFind = false;
    }
    const size_t configSize = fake->earlier ? sizeof(PORT_CONFIGURATION_INFORMATION_EARLIER)
                                            : sizeof(PORT_CONFIGURATION_INFORMATION_CURRENT);
    const auto* config = static_cast<const uint8_t*>(configInfo);
    fake->configurationAtFind.assign(config, config + configSize);
    fake->argumentStringNull = argumentString == nullptr;
    fake->argumentString = argumentString;
    *again = fake->findCalls < fake->againCalls ? TRUE : FALSE;
    ++fake->findCalls;
    if (fake->findResult != SP_RETURN_FOUND) return fake->findResult;
    auto& common = *static_cast<PORT_CONFIGURATION_INFORMATION_EARLIER*>(configInfo);
    ReportFound(common);
    if (fake->editConfiguration) fake->editConfiguration(common);
    return SP_RETURN_FOUND;
}

BOOLEAN ORVANE_STDCALL Initialize(PVOID) {
    ++fake->initializeCalls;
    return TRUE;
}

BOOLEAN ORVANE_STDCALL ResetBus(PVOID adapter, ULONG pathId) {
    ++fake->resetCalls;
    if (fake->resetBus) {
        fake->resetBus(adapter, pathId);
    } else {
        ScsiPortCompleteRequest(adapter, static_cast<UCHAR>(pathId), 0xFF, 0xFF,
                                SRB_STATUS_BUS_RESET);
        ScsiPortNotification(NextRequest, adapter);
    }
    return TRUE;
}

BOOLEAN ORVANE_STDCALL StartIo(PVOID adapter, PSCSI_REQUEST_BLOCK srb) {
    fake->started.push_back(*srb);
    if (fake->startIo) {
        fake->startIo(adapter, srb);
        return TRUE;
    }
    if (srb->Function == SRB_FUNCTION_RESET_BUS) {
        // As the real driver does: the reset request is handed back done,
        // then the reset completes every other request on the bus.
        srb->SrbStatus = SRB_STATUS_SUCCESS;
        ScsiPortNotification(RequestComplete, adapter, srb);
        ResetBus(adapter, srb->PathId);
        return TRUE;
    }
    srb->SrbStatus = SRB_STATUS_SUCCESS;
    srb->ScsiStatus = 0;
    if (fake->target) fake->target(*srb);
    ScsiPortNotification(RequestComplete, adapter, srb);
    ScsiPortNotification(NextRequest, adapter);
    return TRUE;
}

BOOLEAN ORVANE_STDCALL Interrupt(PVOID) { return TRUE; }

template <class Record>
NTSTATUS Register(PVOID driverObject, PVOID argument2) {
    Record record;
    std::memset(&record, 0, sizeof record);
    record.HwInitializationDataSize = sizeof(Record);
    record.AdapterInterfaceType = Isa;
    record.HwInitialize = Initialize;
    record.HwStartIo = StartIo;
    record.HwInterrupt = Interrupt;
    record.HwFindAdapter = FindAdapter;
    record.HwResetBus = ResetBus;
    record.DeviceExtensionSize = sizeof(FakeAdapter);
    record.SpecificLuExtensionSize = sizeof(FakeUnit);
    record.NumberOfAccessRanges = 1;
    record.MapBuffers = TRUE;
    if (fake->editRegistration) {
        // Treats either generation as the earlier one, so an edit can reach only the fields that
        // both share.
        fake->editRegistration(reinterpret_cast<HW_INITIALIZATION_DATA_EARLIER&>(record));
    }
    ULONG context = 0;
    return static_cast<NTSTATUS>(ScsiPortInitialize(
        driverObject, argument2, reinterpret_cast<PHW_INITIALIZATION_DATA>(&record), &context));
}

}  // namespace

FakeMiniport::FakeMiniport() {
    // Throws before the pointer is assigned. The destructor of a half-built object does not run,
    // so the first fake stays in place.
    if (fake != nullptr) throw std::logic_error("one fake miniport at a time");
    fake = this;
}

FakeMiniport::~FakeMiniport() { fake = nullptr; }

NTSTATUS ORVANE_STDCALL FakeDriverEntry(PVOID driverObject, PVOID argument2) {
    return fake->earlier ? Register<HW_INITIALIZATION_DATA_EARLIER>(driverObject, argument2)
                         : Register<HW_INITIALIZATION_DATA_CURRENT>(driverObject, argument2);
}

// The status must be in the SRB before RequestComplete, which gives the request back to the port
// driver.
void CompleteAndAskForNext(PVOID adapter, PSCSI_REQUEST_BLOCK srb, UCHAR status) {
    srb->SrbStatus = status;
    ScsiPortNotification(RequestComplete, adapter, srb);
    ScsiPortNotification(NextRequest, adapter);
}

}  // namespace orvane::test
