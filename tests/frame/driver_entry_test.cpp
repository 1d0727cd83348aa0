// DriverEntry's registration record, per interface generation, against a
// port driver of the test's own: these services replace the stand-in port
// driver for this program.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "frame/port_routines.h"

namespace {

// Holds the arguments of the latest call only; a further call overwrites them. The record is kept
// by value, so the checks after DriverEntry returns don't depend on how long the caller's own
// record lives.
struct InitializeCall {
    PVOID argument1 = nullptr;
    PVOID argument2 = nullptr;
    HW_INITIALIZATION_DATA registration{};
    // Empty when the caller passed a null context, otherwise the ULONG it pointed to, so a null
    // pointer and a pointer to zero stay distinguishable.
    std::optional<ULONG> context;
};

// What the fake port driver saw, and what it answers.
struct FakePortDriver {
    int calls = 0;
    InitializeCall last;
    ULONG answer = 0;
};
// Global because the C-linkage service below has no parameter through which a test could hand it
// state. Each test must clear it before calling DriverEntry, or counts and arguments carry over.
FakePortDriver fake;

}  // namespace

extern "C" ULONG ORVANE_STDCALL ScsiPortInitialize(PVOID Argument1, PVOID Argument2,
                                                   PHW_INITIALIZATION_DATA Data, PVOID HwContext) {
    ++fake.calls;
    fake.last.argument1 = Argument1;
    fake.last.argument2 = Argument2;
    // Copies the full structure whatever size the record itself declares, so Data must point to a
    // complete HW_INITIALIZATION_DATA.
    std::memcpy(&fake.last.registration, Data, sizeof(HW_INITIALIZATION_DATA));
    // Read during the call, since the context may be a local variable of the caller.
    fake.last.context = HwContext ? std::optional<ULONG>(*static_cast<ULONG*>(HwContext))
                                  : std::nullopt;
    return fake.answer;
}

// The rest of the services: DriverEntry must not reach any of them.
extern "C" PVOID ORVANE_STDCALL ScsiPortGetLogicalUnit(PVOID, UCHAR, UCHAR, UCHAR) {
    // ADD_FAILURE marks the test failed but does not stop it, so a value must still be returned.
    ADD_FAILURE() << "ScsiPortGetLogicalUnit";
    return nullptr;
}
extern "C" VOID ORVANE_CDECL ScsiPortNotification(SCSI_NOTIFICATION_TYPE, PVOID, ...) {
    ADD_FAILURE() << "ScsiPortNotification";
}
extern "C" VOID ORVANE_STDCALL ScsiPortCompleteRequest(PVOID, UCHAR, UCHAR, UCHAR, UCHAR) {
    ADD_FAILURE() << "ScsiPortCompleteRequest";
}
extern "C" VOID ORVANE_STDCALL ScsiPortLogError(PVOID, PSCSI_REQUEST_BLOCK, UCHAR, UCHAR, UCHAR,
                                                ULONG, ULONG) {
    ADD_FAILURE() << "ScsiPortLogError";
}
extern "C" VOID ORVANE_STDCALL ScsiPortStallExecution(ULONG) {
    ADD_FAILURE() << "ScsiPortStallExecution";
}
extern "C" SCSI_PHYSICAL_ADDRESS ORVANE_STDCALL ScsiPortConvertUlongToPhysicalAddress(ULONG) {
    ADD_FAILURE() << "ScsiPortConvertUlongToPhysicalAddress";
    return {};
}
extern "C" VOID ORVANE_STDCALL ScsiPortFlushDma(PVOID) { ADD_FAILURE() << "ScsiPortFlushDma"; }

namespace {

class DriverEntryStatus : public testing::TestWithParam<ULONG> {};

// Success, the refusals a port driver gives, and a value no port driver
// gives: each comes back bit for bit.
INSTANTIATE_TEST_SUITE_P(PortDriverAnswers, DriverEntryStatus,
                         testing::Values(ULONG{0x00000000}, ULONG{0xC00000C0}, ULONG{0xC0000059},
                                         ULONG{0xC000000D}, ULONG{0x12345678}));

TEST_P(DriverEntryStatus, ReturnsScsiPortInitializeStatusUnchanged) {
    fake = {};
    fake.answer = GetParam();
    // Only the addresses matter: two distinct objects make swapped or dropped arguments show up.
    int driverObject = 0, registryPath = 0;

    const NTSTATUS status = DriverEntry(&driverObject, &registryPath);

    // NTSTATUS is signed; casting back to ULONG compares the bits, so 0xC00000C0 is not treated as
    // a negative number.
    EXPECT_EQ(static_cast<ULONG>(status), GetParam());
    // Holds for the refusals too: a failed registration is not tried again.
    EXPECT_EQ(fake.calls, 1);
    EXPECT_EQ(fake.last.argument1, &driverObject);
    EXPECT_EQ(fake.last.argument2, &registryPath);
    // The optional must hold 0: a null context would be recorded as empty and fail here.
    EXPECT_EQ(fake.last.context, std::optional<ULONG>(0));
}

TEST(DriverEntryRegistration, FillsTheRecordOfTheGenerationBuilt) {
    // Clearing also sets the answer to 0, so this registration succeeds.
    fake = {};
    (void)DriverEntry(nullptr, nullptr);
    const HW_INITIALIZATION_DATA& r = fake.last.registration;

#if ORVANE_EARLIER_INTERFACE
    EXPECT_EQ(r.HwInitializationDataSize, sizeof(HW_INITIALIZATION_DATA_EARLIER));
#else
    EXPECT_EQ(r.HwInitializationDataSize, sizeof(HW_INITIALIZATION_DATA_CURRENT));
    EXPECT_EQ(r.VendorIdLength, 0);
    EXPECT_EQ(r.VendorId, nullptr);
    EXPECT_EQ(r.DeviceIdLength, 0);
    EXPECT_EQ(r.DeviceId, nullptr);
    EXPECT_EQ(r.ReservedUshort, 0);
#endif
    EXPECT_EQ(r.AdapterInterfaceType, Isa);
    EXPECT_EQ(r.HwInitialize, &HwInitialize);
    EXPECT_EQ(r.HwStartIo, &HwStartIo);
    EXPECT_EQ(r.HwInterrupt, &HwInterrupt);
    EXPECT_EQ(r.HwFindAdapter, &HwFindAdapter);
    EXPECT_EQ(r.HwResetBus, &HwResetBus);
    EXPECT_EQ(r.HwDmaStarted, &HwDmaStarted);
    EXPECT_EQ(r.HwAdapterState, nullptr);
    // The port driver allocates the extensions from these sizes, so they must follow the
    // structures whenever a field is added.
    EXPECT_EQ(r.DeviceExtensionSize, sizeof(HW_DEVICE_EXTENSION));
    EXPECT_EQ(r.SpecificLuExtensionSize, sizeof(SPECIFIC_LU_EXTENSION));
    EXPECT_EQ(r.SrbExtensionSize, 0u);
    EXPECT_EQ(r.NumberOfAccessRanges, 1u);
    EXPECT_EQ(r.Reserved, nullptr);
    EXPECT_EQ(r.MapBuffers, TRUE);
    EXPECT_EQ(r.NeedPhysicalAddresses, FALSE);
    EXPECT_EQ(r.TaggedQueuing, FALSE);
    EXPECT_EQ(r.AutoRequestSense, FALSE);
    EXPECT_EQ(r.MultipleRequestPerLu, FALSE);
    EXPECT_EQ(r.ReceiveEvent, FALSE);
}

}  // namespace
