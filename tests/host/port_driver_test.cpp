// The stand-in port driver against a fake miniport: registration, the
// records it hands out, the request queue with its deferred notifications,
// and the contract checks.
#include "host/port_driver.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/class_helpers.h"
#include "platform/hosted/port_trap.h"
#include "platform/processor.h"
#include "tests/host/fake_miniport.h"
#include "tests/support/scripted_port.h"

namespace orvane::test {
namespace {

using host::PortDriver;
using host::Request;
using host::RequestState;
using host::Violation;
using ::testing::HasSubstr;

class PortDriverTest : public ::testing::Test {
protected:
    // Registration, HwFindAdapter, HwInitialize and the bus scan have all run by the time this
    // returns, so a hook meant to affect any of them must be set before the call. A hook set
    // afterwards sees only the test's own requests. Calling it again would replace the port driver
    // with a new one.
    NTSTATUS Load(std::optional<std::string> options = std::nullopt) {
        port.emplace(bus, std::move(options));
        return port->Load(FakeDriverEntry);
    }
    // Valid only after Load, because `port` is an empty optional until then. This is the address
    // that the ScsiPort calls expect as their adapter argument.
    PVOID Adapter() { return port->AdapterRecord().data(); }
    // An execute request for a target, with no data.
    static void Aim(Request& request, uint8_t target) {
        // Only these four fields are set. Path, unit and the CDB bytes stay as Request created
        // them, so a test that cares about those must fill them in itself.
        request.srb.Length = sizeof(SCSI_REQUEST_BLOCK);
        request.srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
        request.srb.TargetId = target;
        request.srb.CdbLength = 6;
    }

    ClockedPort bus;
    FakeMiniport fake;
    // Optional, so a test can set up the fake before the port driver exists, and can destroy the
    // port driver early to see what it leaves behind.
    std::optional<PortDriver> port;
};

// A timer routine and interrupt callbacks of the fake: each records that it
// ran; the ones a test needs also finish the request the fake kept.
PSCSI_REQUEST_BLOCK keptSrb = nullptr;
std::vector<std::string> callbackOrder;

VOID ORVANE_STDCALL TimerDoesNothing(PVOID) { callbackOrder.push_back("timer"); }
VOID ORVANE_STDCALL TimerCompletesTheKeptRequest(PVOID adapter) {
    callbackOrder.push_back("timer");
    CompleteAndAskForNext(adapter, keptSrb, SRB_STATUS_SUCCESS);
}
VOID ORVANE_STDCALL EnabledCompletesTheKeptRequest(PVOID adapter) {
    callbackOrder.push_back("enable");
    CompleteAndAskForNext(adapter, keptSrb, SRB_STATUS_SUCCESS);
}
VOID ORVANE_STDCALL DisabledAsksForEnabled(PVOID adapter) {
    callbackOrder.push_back("disable");
    ScsiPortNotification(CallEnableInterrupts, adapter, EnabledCompletesTheKeptRequest);
}

// ---- Registration ---------------------------------------------------------------

struct RegistrationCase {
    const char* name;
    // The edit receives the earlier layout even when the current generation is registered, so a
    // case can touch only fields which that layout has.
    void (*edit)(HW_INITIALIZATION_DATA_EARLIER&);
    NTSTATUS status;
    // A fragment looked for in the problem text, usually the name of the offending field, so the
    // rest of the wording may change.
    const char* problem;
};

// The bool in the pair picks the generation: true registers the earlier record, false the current
// one. Each refusal therefore has to hold for both.
class RegistrationRefused
    : public PortDriverTest,
      public ::testing::WithParamInterface<std::tuple<RegistrationCase, bool>> {};

TEST_P(RegistrationRefused, WithAClearStatusAndNoMiniportCall) {
    const auto& [c, earlier] = GetParam();
    fake.earlier = earlier;
    // Both hooks must be in place before Load, since the registration record is judged during it.
    fake.editRegistration = c.edit;

    EXPECT_EQ(Load(), c.status);
    EXPECT_EQ(port->DriverEntryStatus(), c.status);
    EXPECT_THAT(port->RegistrationProblem(), HasSubstr(c.problem));
    EXPECT_TRUE(fake.configurationAtFind.empty()) << "HwFindAdapter was called";
    EXPECT_FALSE(port->AdapterReady());
    EXPECT_TRUE(port->ScanResults().empty());

    // With no adapter behind it, a request must not wait in the queue. Submit completes it at once
    // with SRB_STATUS_NO_HBA, so the caller gets an answer without the miniport being involved.
    Request request;
    EXPECT_EQ(port->Submit(request), RequestState::Completed);
    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_NO_HBA);
}

// A wrong record size gives STATUS_REVISION_MISMATCH, because the size is what tells the
// generations apart; the other cases give STATUS_INVALID_PARAMETER. The huge values test the
// limits on what the port driver would have to allocate: 1u << 30 ranges of at least 8 bytes each
// need 2^33 bytes or more, which no longer fits a 32-bit size.
const RegistrationCase kRefusedRegistrations[] = {
    {"SizeOfNeitherGeneration",
     [](HW_INITIALIZATION_DATA_EARLIER& r) { r.HwInitializationDataSize += 4; },
     STATUS_REVISION_MISMATCH, "HwInitializationDataSize"},
    {"SizeZero", [](HW_INITIALIZATION_DATA_EARLIER& r) { r.HwInitializationDataSize = 0; },
     STATUS_REVISION_MISMATCH, "HwInitializationDataSize"},
    {"NoHwInitialize", [](HW_INITIALIZATION_DATA_EARLIER& r) { r.HwInitialize = nullptr; },
     STATUS_INVALID_PARAMETER, "HwInitialize"},
    {"NoHwStartIo", [](HW_INITIALIZATION_DATA_EARLIER& r) { r.HwStartIo = nullptr; },
     STATUS_INVALID_PARAMETER, "HwStartIo"},
    {"NoHwFindAdapter", [](HW_INITIALIZATION_DATA_EARLIER& r) { r.HwFindAdapter = nullptr; },
     STATUS_INVALID_PARAMETER, "HwFindAdapter"},
    {"NoHwResetBus", [](HW_INITIALIZATION_DATA_EARLIER& r) { r.HwResetBus = nullptr; },
     STATUS_INVALID_PARAMETER, "HwResetBus"},
    {"ZeroExtension", [](HW_INITIALIZATION_DATA_EARLIER& r) { r.DeviceExtensionSize = 0; },
     STATUS_INVALID_PARAMETER, "DeviceExtensionSize"},
    {"HugeExtension", [](HW_INITIALIZATION_DATA_EARLIER& r) { r.DeviceExtensionSize = ~0u; },
     STATUS_INVALID_PARAMETER, "extension"},
    {"HugeUnitExtension",
     [](HW_INITIALIZATION_DATA_EARLIER& r) { r.SpecificLuExtensionSize = ~0u; },
     STATUS_INVALID_PARAMETER, "extension"},
    {"HugeRangeCount",
     [](HW_INITIALIZATION_DATA_EARLIER& r) { r.NumberOfAccessRanges = 1u << 30; },
     STATUS_INVALID_PARAMETER, "NumberOfAccessRanges"},
};

// Combine runs every table row with both bool values, so the ten rows make twenty tests.
INSTANTIATE_TEST_SUITE_P(
    Table, RegistrationRefused,
    ::testing::Combine(::testing::ValuesIn(kRefusedRegistrations), ::testing::Bool()),
    [](const auto& info) {
        // Each row appears twice and gtest needs unique test names, so the generation is added as
        // a suffix, as in SizeZero_Earlier and SizeZero_Current.
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_Earlier" : "_Current");
    });

// A driver entry that passes a null registration record and a null context, and returns what
// ScsiPortInitialize made of them.
NTSTATUS ORVANE_STDCALL EntryWithoutRecord(PVOID driverObject, PVOID argument2) {
    return static_cast<NTSTATUS>(ScsiPortInitialize(driverObject, argument2, nullptr, nullptr));
}

TEST_F(PortDriverTest, NullRegistrationRecordIsRefused) {
    // Built by hand because the fixture's Load always runs FakeDriverEntry, which does supply a
    // record.
    port.emplace(bus, std::nullopt);
    EXPECT_EQ(port->Load(EntryWithoutRecord), STATUS_INVALID_PARAMETER);
    EXPECT_FALSE(port->AdapterReady());
}

class BothGenerations : public PortDriverTest, public ::testing::WithParamInterface<bool> {};

// Follows one successful load from start to end: the generation recognised, the state
// HwFindAdapter was given, and the values the port driver keeps once the miniport has answered.
TEST_P(BothGenerations, AcceptedWithZeroFilledRecordsAndAPrefilledConfiguration) {
    fake.earlier = GetParam();
    ASSERT_EQ(Load("/i5"), STATUS_SUCCESS) << port->RegistrationProblem();
    EXPECT_EQ(port->RegisteredGeneration(),
              fake.earlier ? host::Generation::Earlier : host::Generation::Current);
    // Exactly one of the two typed accessors is non-null, the one for the registered generation.
    // Configuration(), used further down, serves both.
    EXPECT_EQ(port->CurrentConfiguration() != nullptr, !fake.earlier);
    EXPECT_EQ(port->EarlierConfiguration() != nullptr, fake.earlier);
    EXPECT_TRUE(fake.adapterRecordZeroAtFind);
    EXPECT_EQ(port->AdapterRecord().size(), sizeof(FakeAdapter));
    EXPECT_EQ(fake.initializeCalls, 1);
    EXPECT_STREQ(fake.argumentString, "/i5");

    // The record as HwFindAdapter found it.
    ASSERT_FALSE(fake.configurationAtFind.empty());
    // One local of the current layout serves both generations. An earlier record is shorter, so
    // its bytes fill the front and the rest stays zero. This works only while the fields checked
    // for both sit at the same offsets and the earlier record is not the larger one.
    PORT_CONFIGURATION_INFORMATION_CURRENT seen{};
    std::memcpy(&seen, fake.configurationAtFind.data(), fake.configurationAtFind.size());
    EXPECT_EQ(seen.Length, fake.earlier ? sizeof(PORT_CONFIGURATION_INFORMATION_EARLIER)
                                        : sizeof(PORT_CONFIGURATION_INFORMATION_CURRENT));
    EXPECT_EQ(seen.AdapterInterfaceType, Isa);
    EXPECT_EQ(seen.SystemIoBusNumber, 0u);
    EXPECT_EQ(seen.InterruptMode, Latched);
    // SP_UNINITIALIZED_VALUE marks a field the miniport has not decided. The maximum transfer
    // length must be replaced during HwFindAdapter; the TransferLengthUnset case below shows that
    // leaving it is a violation.
    EXPECT_EQ(seen.MaximumTransferLength, SP_UNINITIALIZED_VALUE);
    EXPECT_EQ(seen.DmaChannel, SP_UNINITIALIZED_VALUE);
    EXPECT_EQ(seen.DmaPort, SP_UNINITIALIZED_VALUE);
    EXPECT_EQ(seen.NumberOfBuses, 0);
    // One range is offered to be filled in, and the array for it already exists. The miniport
    // writes into that array and must not point the field at another one.
    EXPECT_EQ(seen.NumberOfAccessRanges, 1u);
    ASSERT_NE(seen.AccessRanges, nullptr);
    for (UCHAR id : seen.InitiatorBusId) EXPECT_EQ(id, 0xFF);
    // Checked for the current generation only. After the copy above, an earlier record may not
    // have supplied these bytes at all.
    if (!fake.earlier) {
        EXPECT_EQ(seen.MapBuffers, TRUE) << "copied from the registration";
        EXPECT_EQ(seen.MaximumNumberOfTargets, 8);
    }

    // What the miniport reported stays for inspection.
    EXPECT_EQ(port->FindAdapterResult(), SP_RETURN_FOUND);
    EXPECT_EQ(port->AgainValue(), FALSE);
    // HwFindAdapter has replaced the uninitialized mark with 0x10000, which is 65536 bytes.
    EXPECT_EQ(port->Configuration()->MaximumTransferLength, 0x10000u);
    ASSERT_EQ(port->ClaimedRanges().size(), 1u);
    // Start 0x388 and length 3 claim ports 0x388, 0x389 and 0x38A. The claimed range tests at the
    // end rely on these numbers.
    EXPECT_EQ(port->ClaimedRanges()[0].start, 0x388u);
    EXPECT_EQ(port->ClaimedRanges()[0].length, 3u);
    EXPECT_TRUE(port->Contract().Clean()) << ::testing::PrintToString(port->Contract().Describe());
}

INSTANTIATE_TEST_SUITE_P(Generations, BothGenerations, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Earlier" : "Current"; });

// Having no options is different from having an empty string: the miniport must see a null
// pointer.
TEST_F(PortDriverTest, NoOptionStringReachesTheMiniportAsNull) {
    ASSERT_EQ(Load(std::nullopt), STATUS_SUCCESS);
    EXPECT_TRUE(fake.argumentStringNull);
}

struct NotFoundCase {
    ULONG result;
    // How many BadFindAdapterResult violations the result should cause; zero for the answers a
    // miniport is allowed to give.
    size_t badResultViolations;
};

class AdapterNotFound : public PortDriverTest, public ::testing::WithParamInterface<NotFoundCase> {};

// The load fails with the same status whatever the reason, and the miniport is not called further.
// The value 9 is not an SP_RETURN code, so it is treated as not found and is also reported as a
// violation.
TEST_P(AdapterNotFound, IsDeviceDoesNotExistWithoutInitializeOrScan) {
    fake.findResult = GetParam().result;
    EXPECT_EQ(Load(), STATUS_DEVICE_DOES_NOT_EXIST);
    EXPECT_EQ(fake.initializeCalls, 0);
    // The scan sends its requests through HwStartIo, so an empty list shows that no scan took
    // place.
    EXPECT_TRUE(fake.started.empty());
    EXPECT_TRUE(port->ScanResults().empty());
    EXPECT_EQ(port->Contract().Count(Violation::BadFindAdapterResult),
              GetParam().badResultViolations);
}

INSTANTIATE_TEST_SUITE_P(Results, AdapterNotFound,
                         ::testing::Values(NotFoundCase{SP_RETURN_NOT_FOUND, 0},
                                           NotFoundCase{SP_RETURN_ERROR, 0},
                                           NotFoundCase{SP_RETURN_BAD_CONFIG, 0},
                                           NotFoundCase{9, 1}));

// ---- Configuration checks ---------------------------------------------------------

struct ConfigurationCase {
    const char* name;
    // Takes the earlier layout, like the registration edits, and changes what the miniport reports
    // from HwFindAdapter.
    void (*edit)(PORT_CONFIGURATION_INFORMATION_EARLIER&);
    const char* problem;
};

class ConfigurationChecked : public PortDriverTest,
                             public ::testing::WithParamInterface<ConfigurationCase> {};

// An array the port driver did not provide, for the RangesReplaced case. It has namespace scope
// because the edits are plain function pointers, whose lambdas cannot capture a local.
ACCESS_RANGE strayRanges[1];

// Each edit spoils one field of an otherwise valid configuration. The load still succeeds, so a
// bad configuration is reported and does not stop the adapter, and the total of one shows that a
// single mistake does not set off other checks.
TEST_P(ConfigurationChecked, EachInvalidFieldIsOneViolation) {
    fake.editConfiguration = GetParam().edit;
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    ASSERT_EQ(port->Contract().Total(), 1u) << ::testing::PrintToString(port->Contract().Describe());
    const auto& record = port->Contract().Records()[0];
    EXPECT_EQ(record.kind, Violation::BadConfiguration);
    EXPECT_EQ(record.call, "HwFindAdapter");
    EXPECT_THAT(record.detail, HasSubstr(GetParam().problem));
}

// The values sit just past a limit where there is one. A range starting at 0xFFFF with the fake's
// length of 3 would end at 0x10001, beyond the last I/O port 0xFFFF. Target ids run from 0 to 7,
// so 8 is the first bad initiator id.
INSTANTIATE_TEST_SUITE_P(
    Fields, ConfigurationChecked,
    ::testing::Values(
        ConfigurationCase{"RangeInMemory",
                          [](auto& c) { (*c.AccessRanges)[0].RangeInMemory = TRUE; }, "memory"},
        ConfigurationCase{"RangePastIoSpace",
                          [](auto& c) {
                              (*c.AccessRanges)[0].RangeStart =
                                  ScsiPortConvertUlongToPhysicalAddress(0xFFFF);
                          },
                          "outside the I/O space"},
        ConfigurationCase{"RangesReplaced",
                          [](auto& c) { c.AccessRanges = &strayRanges; }, "AccessRanges"},
        ConfigurationCase{"TransferLengthUnset",
                          [](auto& c) { c.MaximumTransferLength = SP_UNINITIALIZED_VALUE; },
                          "MaximumTransferLength"},
        ConfigurationCase{"NoBus", [](auto& c) { c.NumberOfBuses = 0; }, "NumberOfBuses"},
        ConfigurationCase{"NineBuses", [](auto& c) { c.NumberOfBuses = 9; }, "NumberOfBuses"},
        ConfigurationCase{"InitiatorIdEight", [](auto& c) { c.InitiatorBusId[0] = 8; },
                          "InitiatorBusId[0]"},
        ConfigurationCase{"InterruptModeFive",
                          [](auto& c) {
                              // The bytes are copied in because a cast could not portably produce
                              // an enum value outside its range. The copy writes four bytes, so
                              // the enum must be at least that wide.
                              const uint32_t five = 5;  // no value of the enum
                              std::memcpy(&c.InterruptMode, &five, sizeof five);
                          },
                          "InterruptMode"}),
    [](const auto& info) { return info.param.name; });

// ---- Records handed out -------------------------------------------------------------

TEST_F(PortDriverTest, UnitRecordsAreZeroFilledAndTheSameForTheSameUnit) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    // The first call for a path, target and unit creates the record; later calls must find it
    // again by the same three numbers.
    auto* unit = static_cast<FakeUnit*>(ScsiPortGetLogicalUnit(Adapter(), 0, 3, 1));
    ASSERT_NE(unit, nullptr);
    for (uint32_t word : unit->words) EXPECT_EQ(word, 0u);
    // A mark in the record, so that the next lines prove the same storage comes back and is not
    // cleared a second time.
    unit->words[0] = 0xA5A5;
    EXPECT_EQ(ScsiPortGetLogicalUnit(Adapter(), 0, 3, 1), unit);
    EXPECT_EQ(static_cast<FakeUnit*>(ScsiPortGetLogicalUnit(Adapter(), 0, 3, 1))->words[0], 0xA5A5u);
    // Changing either the unit or the target alone has to give a different record.
    EXPECT_NE(ScsiPortGetLogicalUnit(Adapter(), 0, 3, 0), unit);
    EXPECT_NE(ScsiPortGetLogicalUnit(Adapter(), 0, 4, 1), unit);
    EXPECT_EQ(port->ExistingLogicalUnit(0, 3, 1), unit);
    // Targets and units run from 0 to 7. Asking for 8 returns null but is not a violation, as the
    // clean report below confirms, so a miniport may probe past the end.
    EXPECT_EQ(ScsiPortGetLogicalUnit(Adapter(), 0, 8, 0), nullptr);
    EXPECT_EQ(ScsiPortGetLogicalUnit(Adapter(), 0, 0, 8), nullptr);
    EXPECT_TRUE(port->Contract().Clean());

    // An adapter pointer the port driver did not hand out is refused with null and, unlike a
    // number out of range, is recorded as a violation.
    FakeAdapter other{};
    EXPECT_EQ(ScsiPortGetLogicalUnit(&other, 0, 3, 1), nullptr);
    EXPECT_EQ(port->Contract().Count(Violation::ForeignAdapterRecord), 1u);
}

// ---- Bus scan -------------------------------------------------------------------------

TEST_F(PortDriverTest, ScanAsksEveryIdButTheAdaptersOwnAndEveryLunOfATargetThatAnswered) {
    fake.editConfiguration = [](auto& c) { c.InitiatorBusId[0] = 6; };
    fake.target = [](SCSI_REQUEST_BLOCK& srb) {
        auto* data = static_cast<uint8_t*>(srb.DataBuffer);
        if (srb.TargetId == 2 && srb.Lun == 0) {
            const char inquiry[] = "\x05\x80\x02\x02\x1f\0\0\0ORVANE  CD-ROM DRIVE    1.0 ";
            std::memcpy(data, inquiry, 36);
        } else if (srb.TargetId == 2 && srb.Lun == 1) {
            const char inquiry[] = "\x00\x00\x02\x02\x1f\0\0\0ORVANE  DISK            1.0 ";
            std::memcpy(data, inquiry, 36);
        } else if (srb.TargetId == 2 || srb.TargetId == 4) {
            data[0] = 0x7F;  // no unit here
        } else {
            srb.SrbStatus = SRB_STATUS_SELECTION_TIMEOUT;
        }
    };
    ASSERT_EQ(Load(), STATUS_SUCCESS);

    std::vector<std::pair<int, int>> asked;
    for (const SCSI_REQUEST_BLOCK& srb : fake.started) {
        asked.emplace_back(srb.TargetId, srb.Lun);
        EXPECT_EQ(srb.Cdb[0], 0x12);
        EXPECT_EQ(srb.Cdb[1] >> 5, srb.Lun) << "SCSI-2 targets take the unit from the CDB";
        EXPECT_EQ(srb.Cdb[4], 36);
        EXPECT_EQ(srb.DataTransferLength, 36u);
    }
    std::vector<std::pair<int, int>> expected = {{0, 0}, {1, 0}};
    for (int lun = 0; lun < 8; ++lun) expected.emplace_back(2, lun);
    expected.emplace_back(3, 0);
    for (int lun = 0; lun < 8; ++lun) expected.emplace_back(4, lun);
    expected.emplace_back(5, 0);
    expected.emplace_back(7, 0);
    EXPECT_EQ(asked, expected);

    const auto& scan = port->ScanResults();
    ASSERT_EQ(scan.size(), expected.size());
    EXPECT_EQ(scan[0].srbStatus, SRB_STATUS_SELECTION_TIMEOUT);
    EXPECT_FALSE(scan[0].present);
    const host::ScanEntry* cdrom = host::FindScanEntry(scan, 2, 0);
    ASSERT_NE(cdrom, nullptr);
    EXPECT_TRUE(cdrom->present);
    EXPECT_EQ(cdrom->inquiry.DeviceType(), 0x05);
    EXPECT_EQ(cdrom->inquiry.vendor, "ORVANE");
    EXPECT_EQ(cdrom->inquiry.product, "CD-ROM DRIVE");
    EXPECT_EQ(cdrom->inquiry.revision, "1.0");
    const host::ScanEntry* disk = host::FindScanEntry(scan, 2, 1);
    ASSERT_NE(disk, nullptr);
    EXPECT_TRUE(disk->present);
    EXPECT_EQ(disk->inquiry.product, "DISK");
    EXPECT_FALSE(host::FindScanEntry(scan, 2, 2)->present);
    const host::ScanEntry* none = host::FindScanEntry(scan, 4, 0);
    EXPECT_EQ(none->srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_FALSE(none->present);
    EXPECT_EQ(host::FindScanEntry(scan, 1, 1), nullptr) << "a target that did not answer has no LUN asked";
    EXPECT_EQ(scan.back().target, 7);
}

// ---- Contract checks ------------------------------------------------------------------

struct ContractCase {
    const char* name;
    // Takes the place of the fake's HwStartIo behaviour for the one request under test.
    void (*startIo)(PVOID adapter, PSCSI_REQUEST_BLOCK srb);
    // Empty when the behaviour is allowed and the report must stay clean.
    std::optional<Violation> expected;
    // True when the violation must point at the submitted request's SRB. False means the pointer
    // is left unchecked, not that it has to be null.
    bool namesTheSrb;
};

class ContractChecked : public PortDriverTest, public ::testing::WithParamInterface<ContractCase> {};

TEST_P(ContractChecked, FlagsExactlyTheBrokenRule) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    // The scan has already put requests through the miniport. A clean report here means that
    // whatever is found later comes from the single request below.
    ASSERT_TRUE(port->Contract().Clean());
    // Set after Load so that the scan runs with the fake's normal behaviour.
    fake.startIo = GetParam().startIo;
    Request request;
    Aim(request, 0);
    port->Submit(request);

    const auto& report = port->Contract();
    if (!GetParam().expected) {
        EXPECT_TRUE(report.Clean()) << ::testing::PrintToString(report.Describe());
        return;
    }
    // One and only one violation: breaking one rule must not be reported under a second rule as
    // well.
    ASSERT_EQ(report.Total(), 1u) << ::testing::PrintToString(report.Describe());
    const auto& record = report.Records()[0];
    EXPECT_EQ(record.kind, *GetParam().expected);
    EXPECT_EQ(record.call, "HwStartIo");
    if (GetParam().namesTheSrb) EXPECT_EQ(record.srb, &request.srb);
    ASSERT_EQ(report.Describe().size(), 1u);
    EXPECT_THAT(report.Describe()[0], HasSubstr(std::string(host::ViolationName(record.kind))));
}

// Never submitted, so the port driver cannot know it. This SRB and the adapter record below have
// namespace scope because the table's lambdas must turn into function pointers and so cannot
// capture.
SCSI_REQUEST_BLOCK neverGivenOut;
FakeAdapter foreignAdapter;

INSTANTIATE_TEST_SUITE_P(
    Rules, ContractChecked,
    ::testing::Values(
        ContractCase{"Clean",
                     [](PVOID a, PSCSI_REQUEST_BLOCK s) { CompleteAndAskForNext(a, s, SRB_STATUS_SUCCESS); },
                     std::nullopt, false},
        ContractCase{"CompletedTwice",
                     [](PVOID a, PSCSI_REQUEST_BLOCK s) {
                         s->SrbStatus = SRB_STATUS_SUCCESS;
                         ScsiPortNotification(RequestComplete, a, s);
                         CompleteAndAskForNext(a, s, SRB_STATUS_SUCCESS);
                     },
                     Violation::CompletedTwice, true},
        ContractCase{"CompletedPending",
                     [](PVOID a, PSCSI_REQUEST_BLOCK s) { CompleteAndAskForNext(a, s, SRB_STATUS_PENDING); },
                     Violation::CompletedWithBadStatus, true},
        ContractCase{"CompletedWithNoStatus",
                     [](PVOID a, PSCSI_REQUEST_BLOCK s) { CompleteAndAskForNext(a, s, 0x3F); },
                     Violation::CompletedWithBadStatus, true},
        ContractCase{"NeverCompleted",
                     [](PVOID a, PSCSI_REQUEST_BLOCK) { ScsiPortNotification(NextRequest, a); },
                     Violation::NotCompleted, true},
        ContractCase{"TouchedAfterCompletion",
                     [](PVOID a, PSCSI_REQUEST_BLOCK s) {
                         CompleteAndAskForNext(a, s, SRB_STATUS_SUCCESS);
                         s->ScsiStatus = 0x02;
                     },
                     Violation::TouchedAfterCompletion, true},
        ContractCase{"CompletedAnSrbNeverGivenOut",
                     [](PVOID a, PSCSI_REQUEST_BLOCK s) {
                         ScsiPortNotification(RequestComplete, a, &neverGivenOut);
                         CompleteAndAskForNext(a, s, SRB_STATUS_SUCCESS);
                     },
                     Violation::CompletedUnknownSrb, false},
        ContractCase{"StallJustUnderOneMillisecond",
                     [](PVOID a, PSCSI_REQUEST_BLOCK s) {
                         ScsiPortStallExecution(999);
                         CompleteAndAskForNext(a, s, SRB_STATUS_SUCCESS);
                     },
                     std::nullopt, false},
        ContractCase{"StallOfOneMillisecond",
                     [](PVOID a, PSCSI_REQUEST_BLOCK s) {
                         ScsiPortStallExecution(1000);
                         CompleteAndAskForNext(a, s, SRB_STATUS_SUCCESS);
                     },
                     Violation::StallTooLong, true},
        ContractCase{"StallOverOneMillisecond",
                     [](PVOID a, PSCSI_REQUEST_BLOCK s) {
                         ScsiPortStallExecution(1001);
                         CompleteAndAskForNext(a, s, SRB_STATUS_SUCCESS);
                     },
                     Violation::StallTooLong, true},
        ContractCase{"CompletedWithTheAutosenseAndFrozenFlags",
                     [](PVOID a, PSCSI_REQUEST_BLOCK s) {
                         CompleteAndAskForNext(a, s, SRB_STATUS_ERROR | 0x80 | 0x40);
                     },
                     std::nullopt, false},
        ContractCase{"CompletedInternalError",
                     [](PVOID a, PSCSI_REQUEST_BLOCK s) { CompleteAndAskForNext(a, s, 0x30); },
                     std::nullopt, false},
        ContractCase{"StatusWrittenAfterCompleteRequest",
                     [](PVOID a, PSCSI_REQUEST_BLOCK s) {
                         ScsiPortCompleteRequest(a, 0, 0xFF, 0xFF, SRB_STATUS_BUS_RESET);
                         s->SrbStatus = SRB_STATUS_SUCCESS;
                         ScsiPortNotification(NextRequest, a);
                     },
                     Violation::TouchedAfterCompletion, true},
        ContractCase{"CompletedAfterCompleteRequest",
                     [](PVOID a, PSCSI_REQUEST_BLOCK s) {
                         ScsiPortCompleteRequest(a, 0, 0xFF, 0xFF, SRB_STATUS_BUS_RESET);
                         ScsiPortNotification(RequestComplete, a, s);
                         ScsiPortNotification(NextRequest, a);
                     },
                     Violation::CompletedTwice, true},
        ContractCase{"UnknownNotificationType",
                     [](PVOID a, PSCSI_REQUEST_BLOCK s) {
                         ScsiPortNotification(static_cast<SCSI_NOTIFICATION_TYPE>(42), a);
                         CompleteAndAskForNext(a, s, SRB_STATUS_SUCCESS);
                     },
                     Violation::BadNotification, false},
        ContractCase{"TimerRequested",
                     [](PVOID a, PSCSI_REQUEST_BLOCK s) {
                         ScsiPortNotification(RequestTimerCall, a, TimerDoesNothing, ULONG{1000});
                         CompleteAndAskForNext(a, s, SRB_STATUS_SUCCESS);
                     },
                     std::nullopt, false},
        ContractCase{"TimerWithNoRoutine",
                     [](PVOID a, PSCSI_REQUEST_BLOCK s) {
                         ScsiPortNotification(RequestTimerCall, a, nullptr, ULONG{1000});
                         CompleteAndAskForNext(a, s, SRB_STATUS_SUCCESS);
                     },
                     Violation::BadNotification, false},
        // The services take the timer and the callbacks with their routine
        // alone; a caller of the port driver's own entry points that mixes
        // them up is told so.
        ContractCase{"CallbackTypeWithoutItsRoutine",
                     [](PVOID a, PSCSI_REQUEST_BLOCK s) {
                         PortDriver::Current()->ServiceNotification(RequestTimerCall, a, nullptr);
                         CompleteAndAskForNext(a, s, SRB_STATUS_SUCCESS);
                     },
                     Violation::BadNotification, false},
        ContractCase{"RoutineForATypeThatNamesNone",
                     [](PVOID a, PSCSI_REQUEST_BLOCK s) {
                         PortDriver::Current()->ServiceCallbackNotification(
                             NextRequest, a, [](PVOID) {}, 0);
                         CompleteAndAskForNext(a, s, SRB_STATUS_SUCCESS);
                     },
                     Violation::BadNotification, false},
        ContractCase{"ForeignAdapterRecord",
                     [](PVOID a, PSCSI_REQUEST_BLOCK s) {
                         ScsiPortNotification(NextRequest, &foreignAdapter);
                         CompleteAndAskForNext(a, s, SRB_STATUS_SUCCESS);
                     },
                     Violation::ForeignAdapterRecord, false}),
    [](const auto& info) { return info.param.name; });

// ---- An SRB written once it is the port driver's, whatever byte ----------------------

// Where the miniport writes to an SRB: in the routine that hands it back
// (by RequestComplete or by ScsiPortCompleteRequest) after the call that did,
// in a later call of the same operation (an interrupt callback), or, the
// legal twin, before it hands it back at all.
enum class WriteMoment { BeforeCompletion, AfterRequestComplete, AfterCompleteRequest, InALaterCall };

struct TouchCase {
    const char* name;
    WriteMoment moment;
};

void PrintTo(const TouchCase& c, std::ostream* os) { *os << c.name; }

size_t touchedByte;  // offset into the SRB the fake changes

void TouchTheByte(PSCSI_REQUEST_BLOCK srb) { reinterpret_cast<uint8_t*>(srb)[touchedByte] ^= 0x01; }
VOID ORVANE_STDCALL EnabledTouchesTheKeptSrb(PVOID) { TouchTheByte(keptSrb); }

class TouchedAfterCompletion : public PortDriverTest,
                               public ::testing::WithParamInterface<TouchCase> {};

// Every byte of the record is the port driver's once the SRB is handed back:
// its length, its buffer, its status, the last byte of its CDB alike.
TEST_P(TouchedAfterCompletion, IsFlaggedWhateverByteChanged) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    switch (GetParam().moment) {
        case WriteMoment::BeforeCompletion:
            fake.startIo = [](PVOID a, PSCSI_REQUEST_BLOCK s) {
                TouchTheByte(s);
                CompleteAndAskForNext(a, s, SRB_STATUS_SUCCESS);
            };
            break;
        case WriteMoment::AfterRequestComplete:
            fake.startIo = [](PVOID a, PSCSI_REQUEST_BLOCK s) {
                CompleteAndAskForNext(a, s, SRB_STATUS_SUCCESS);
                TouchTheByte(s);
            };
            break;
        case WriteMoment::AfterCompleteRequest:
            fake.startIo = [](PVOID a, PSCSI_REQUEST_BLOCK s) {
                ScsiPortCompleteRequest(a, 0, 0xFF, 0xFF, SRB_STATUS_BUS_RESET);
                TouchTheByte(s);
                ScsiPortNotification(NextRequest, a);
            };
            break;
        case WriteMoment::InALaterCall:
            fake.startIo = [](PVOID a, PSCSI_REQUEST_BLOCK s) {
                keptSrb = s;
                CompleteAndAskForNext(a, s, SRB_STATUS_SUCCESS);
                ScsiPortNotification(CallEnableInterrupts, a, EnabledTouchesTheKeptSrb);
            };
            break;
    }
    const bool flagged = GetParam().moment != WriteMoment::BeforeCompletion;
    constexpr size_t kRecordEnd = offsetof(SCSI_REQUEST_BLOCK, Cdb) + sizeof(SCSI_REQUEST_BLOCK::Cdb);
    for (touchedByte = 0; touchedByte < kRecordEnd; ++touchedByte) {
        SCOPED_TRACE(::testing::Message() << "byte " << touchedByte << " of the SRB");
        const size_t before = port->Contract().Count(Violation::TouchedAfterCompletion);
        std::vector<uint8_t> buffer(16);
        Request request;
        Aim(request, 0);
        request.srb.SrbFlags = SRB_FLAGS_DATA_IN;
        request.srb.DataBuffer = buffer.data();
        request.srb.DataTransferLength = static_cast<ULONG>(buffer.size());
        request.srb.TimeOutValue = 10;
        ASSERT_EQ(port->Submit(request), RequestState::Completed);

        const auto& report = port->Contract();
        EXPECT_EQ(report.Count(Violation::TouchedAfterCompletion), before + (flagged ? 1 : 0));
        if (flagged && !report.Records().empty()) {
            const auto& records = report.Records();
            const auto last = std::find_if(records.rbegin(), records.rend(), [](const auto& r) {
                return r.kind == Violation::TouchedAfterCompletion;
            });
            ASSERT_NE(last, records.rend());
            EXPECT_EQ(last->srb, &request.srb);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, TouchedAfterCompletion,
    ::testing::Values(TouchCase{"BeforeCompletionIsTheMiniports", WriteMoment::BeforeCompletion},
                      TouchCase{"AfterRequestComplete", WriteMoment::AfterRequestComplete},
                      TouchCase{"AfterCompleteRequest", WriteMoment::AfterCompleteRequest},
                      TouchCase{"InALaterCall", WriteMoment::InALaterCall}),
    [](const auto& info) { return info.param.name; });

TEST_F(PortDriverTest, NotificationOutsideAMiniportCallIsFlaggedAndIgnored) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    fake.startIo = [](PVOID a, PSCSI_REQUEST_BLOCK s) {
        s->SrbStatus = SRB_STATUS_SUCCESS;
        ScsiPortNotification(RequestComplete, a, s);
    };
    Request first, second;
    Aim(first, 0);
    Aim(second, 1);
    ASSERT_EQ(port->Submit(first), RequestState::Completed);
    // Only the miniport may ask for the next request, and only from inside a call.
    ScsiPortNotification(NextRequest, Adapter());
    EXPECT_EQ(port->Contract().Count(Violation::NotificationOutsideCall), 1u);
    // So with its timer.
    ScsiPortNotification(RequestTimerCall, Adapter(), TimerDoesNothing, ULONG{1000});
    EXPECT_EQ(port->Contract().Count(Violation::NotificationOutsideCall), 2u);
    EXPECT_EQ(port->Submit(second), RequestState::Queued);
}

TEST_F(PortDriverTest, MiniportWithoutNextRequestHoldsTheQueueWithoutHanging) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    // The scan's requests are in the list too, so the test counts from here.
    const size_t scanned = fake.started.size();
    fake.startIo = [](PVOID a, PSCSI_REQUEST_BLOCK s) {
        s->SrbStatus = SRB_STATUS_SUCCESS;
        ScsiPortNotification(RequestComplete, a, s);
    };
    Request first, second;
    Aim(first, 0);
    Aim(second, 1);
    EXPECT_EQ(port->Submit(first), RequestState::Completed);
    EXPECT_EQ(port->Submit(second), RequestState::Queued);
    // Only the first request was started. The second waits in the queue, and Submit returns
    // instead of looping until the miniport becomes ready.
    EXPECT_EQ(fake.started.size(), scanned + 1) << "the second request reached HwStartIo";
    ASSERT_EQ(port->Contract().Total(), 1u);
    EXPECT_EQ(port->Contract().Records()[0].kind, Violation::NextRequestMissing);
    // The violation names the request that cannot start, not the finished one after which the
    // miniport failed to ask.
    EXPECT_EQ(port->Contract().Records()[0].srb, &second.srb);

    // Withdrawing takes a request off the queue and completes it with SRB_STATUS_REQUEST_FLUSHED,
    // so its owner sees a final state. The second call returns false because the request is no
    // longer queued.
    EXPECT_TRUE(port->Withdraw(second));
    EXPECT_EQ(second.State(), RequestState::Completed);
    EXPECT_EQ(second.srb.SrbStatus, SRB_STATUS_REQUEST_FLUSHED);
    EXPECT_FALSE(port->Withdraw(second));
}

// ---- Deferred notifications ----------------------------------------------------------

TEST_F(PortDriverTest, NotificationsAreCarriedOutAfterTheMiniportReturns) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    // Drops what the load and the scan recorded, so the list below starts with this request.
    port->ClearNotifications();
    // Statics let the captureless lambda reach the test's objects. The pointers are valid only
    // while this test runs, and both must be set before Submit.
    static PortDriver* seenPort;
    static Request* seenRequest;
    static size_t notificationsDuringCall;
    static RequestState stateDuringCall;
    seenPort = &*port;
    fake.startIo = [](PVOID a, PSCSI_REQUEST_BLOCK s) {
        s->SrbStatus = SRB_STATUS_SUCCESS;
        ScsiPortNotification(RequestComplete, a, s);
        ScsiPortNotification(NextRequest, a);
        // Read inside the call, after both notifications were made: nothing is recorded yet and
        // the request still counts as in the miniport. Acting at once could start the next request
        // inside the miniport's own HwStartIo.
        notificationsDuringCall = seenPort->Notifications().size();
        stateDuringCall = seenRequest->State();
    };
    Request request;
    seenRequest = &request;
    Aim(request, 0);
    EXPECT_EQ(port->Submit(request), RequestState::Completed);
    EXPECT_EQ(notificationsDuringCall, 0u);
    EXPECT_EQ(stateDuringCall, RequestState::InMiniport);

    const auto& n = port->Notifications();
    // Once the miniport has returned, both are carried out in the order they were made: completion
    // first, then the next request.
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].type, RequestComplete);
    EXPECT_EQ(n[0].srb, &request.srb);
    EXPECT_EQ(n[0].srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(n[1].type, NextRequest);
}

TEST_F(PortDriverTest, BusResetRequestIsHandedBackOnceWithSuccess) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    port->ClearNotifications();
    host::ClassHelpers helpers(*port);
    EXPECT_EQ(helpers.ResetBus(), SRB_STATUS_SUCCESS);
    EXPECT_TRUE(port->Contract().Clean()) << ::testing::PrintToString(port->Contract().Describe());
    const auto& n = port->Notifications();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].type, RequestComplete);
    EXPECT_FALSE(n[0].fromCompleteRequest);
    EXPECT_EQ(n[0].srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(n[1].type, NextRequest);
}

// ScsiPortCompleteRequest completes the requests the miniport holds that
// match, with 0xFF for every bus, target or unit; never a queued one.
struct CompleteRequestCase {
    const char* name;
    UCHAR path, target, lun;
    // Path 0 target 1 unit 0; path 0 target 2 unit 0; path 0 target 2 unit 1; path 1 target 1 unit 0.
    std::array<bool, 4> completed;
};

class CompleteRequestScope : public PortDriverTest,
                             public ::testing::WithParamInterface<CompleteRequestCase> {};

TEST_P(CompleteRequestScope, CompletesTheActiveRequestsItNames) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    static const CompleteRequestCase* scope;
    scope = &GetParam();
    // The fake keeps every request (its timer would finish them) and asks
    // for the next one, until the last, which it leaves queued.
    fake.startIo = [](PVOID a, PSCSI_REQUEST_BLOCK s) {
        ScsiPortNotification(RequestTimerCall, a, TimerDoesNothing, ULONG{100});
        if (s->TargetId != 5) ScsiPortNotification(NextRequest, a);
    };
    fake.resetBus = [](PVOID a, ULONG) {
        ScsiPortCompleteRequest(a, scope->path, scope->target, scope->lun, SRB_STATUS_BUS_RESET);
    };
    std::array<Request, 4> held;
    const std::array<std::array<UCHAR, 3>, 4> addresses = {{{0, 1, 0}, {0, 2, 0}, {0, 2, 1}, {1, 1, 0}}};
    for (size_t i = 0; i < held.size(); ++i) {
        Aim(held[i], addresses[i][1]);
        held[i].srb.PathId = addresses[i][0];
        held[i].srb.Lun = addresses[i][2];
        ASSERT_EQ(port->Submit(held[i]), RequestState::InMiniport);
    }
    Request last, queued;
    Aim(last, 5);
    Aim(queued, 1);
    ASSERT_EQ(port->Submit(last), RequestState::InMiniport);
    ASSERT_EQ(port->Submit(queued), RequestState::Queued);

    port->ResetBus(0);
    for (size_t i = 0; i < held.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(held[i].State(), GetParam().completed[i] ? RequestState::Completed : RequestState::InMiniport);
        if (GetParam().completed[i]) EXPECT_EQ(held[i].srb.SrbStatus, SRB_STATUS_BUS_RESET);
    }
    EXPECT_EQ(queued.State(), RequestState::Queued) << "a queued request was never the miniport's";
}

INSTANTIATE_TEST_SUITE_P(
    Wildcards, CompleteRequestScope,
    ::testing::Values(CompleteRequestCase{"EveryBus", 0xFF, 0xFF, 0xFF, {true, true, true, true}},
                      CompleteRequestCase{"OneBus", 0, 0xFF, 0xFF, {true, true, true, false}},
                      CompleteRequestCase{"OneTarget", 0, 2, 0xFF, {false, true, true, false}},
                      CompleteRequestCase{"OneUnit", 0, 2, 1, {false, false, true, false}},
                      CompleteRequestCase{"OtherBusOneTarget", 1, 1, 0xFF, {false, false, false, true}}),
    [](const auto& info) { return info.param.name; });

// ---- Time-outs, the timer, the interrupt callbacks, busy requests ---------------------

// A request that outlives its TimeOutValue is recovered as the system does
// it: the bus reset through HwResetBus once the routine that holds the
// request has returned, the requests it leaves back with the reset's status.
struct TimeOutCase {
    const char* name;
    void (*startIo)(PVOID adapter, PSCSI_REQUEST_BLOCK srb);
    UCHAR status;                        // as the request comes back
    std::optional<Violation> violation;  // besides the recovery
};

class TimedOut : public PortDriverTest, public ::testing::WithParamInterface<TimeOutCase> {};

TEST_P(TimedOut, IsRecoveredByABusReset) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    const int resetsBefore = fake.resetCalls;
    fake.startIo = GetParam().startIo;
    Request request;
    Aim(request, 0);
    request.srb.TimeOutValue = 2;
    const uint64_t start = bus.now;

    EXPECT_EQ(port->Submit(request), RequestState::Completed);
    EXPECT_EQ(request.srb.SrbStatus, GetParam().status);
    EXPECT_EQ(fake.resetCalls, resetsBefore + 1);
    EXPECT_GE(bus.now - start, 2'000'000'000u);
    const auto& recoveries = port->Contract().Recoveries();
    ASSERT_EQ(recoveries.size(), 1u);
    EXPECT_EQ(recoveries[0].srb, &request.srb);
    EXPECT_THAT(recoveries[0].detail, HasSubstr("time-out of 2 s"));
    const auto& report = port->Contract();
    if (GetParam().violation) {
        ASSERT_EQ(report.Total(), 1u) << ::testing::PrintToString(report.Describe());
        EXPECT_EQ(report.Records()[0].kind, *GetParam().violation);
    } else {
        EXPECT_TRUE(report.Clean()) << ::testing::PrintToString(report.Describe());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimedOut,
    ::testing::Values(
        // Kept with nothing that could finish it: the reset completes it.
        TimeOutCase{"NeverCompleted", [](PVOID a, PSCSI_REQUEST_BLOCK) { ScsiPortNotification(NextRequest, a); },
                    SRB_STATUS_BUS_RESET, Violation::NotCompleted},
        // Kept for a timer that finishes it too late.
        TimeOutCase{"TimerTooLate",
                    [](PVOID a, PSCSI_REQUEST_BLOCK s) {
                        keptSrb = s;
                        ScsiPortNotification(RequestTimerCall, a, TimerCompletesTheKeptRequest, ULONG{3'000'000});
                    },
                    SRB_STATUS_BUS_RESET, std::nullopt},
        // Completed by the routine itself, after the time-out ran out: the
        // status stands, the reset follows.
        TimeOutCase{"CompletedLate",
                    [](PVOID a, PSCSI_REQUEST_BLOCK s) {
                        for (int i = 0; i < 2100; ++i) ScsiPortStallExecution(999);
                        CompleteAndAskForNext(a, s, SRB_STATUS_SUCCESS);
                    },
                    SRB_STATUS_SUCCESS, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(PortDriverTest, ARequestWithinItsTimeOutIsLeftAlone) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    const int resetsBefore = fake.resetCalls;
    fake.startIo = [](PVOID a, PSCSI_REQUEST_BLOCK s) {
        for (int i = 0; i < 1900; ++i) ScsiPortStallExecution(999);
        CompleteAndAskForNext(a, s, SRB_STATUS_SUCCESS);
    };
    Request request;
    Aim(request, 0);
    request.srb.TimeOutValue = 2;
    EXPECT_EQ(port->Submit(request), RequestState::Completed);
    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(fake.resetCalls, resetsBefore);
    EXPECT_TRUE(port->Contract().Recoveries().empty());
}

// A miniport that keeps a request past HwStartIo finishes it from a routine
// the port driver calls later: its timer, or an interrupt callback.
TEST_F(PortDriverTest, TheTimerFiresOnTheVirtualClockAndMayCompleteTheRequest) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    callbackOrder.clear();
    fake.startIo = [](PVOID a, PSCSI_REQUEST_BLOCK s) {
        keptSrb = s;
        ScsiPortNotification(RequestTimerCall, a, TimerCompletesTheKeptRequest, ULONG{5000});
    };
    Request request;
    Aim(request, 0);
    request.srb.TimeOutValue = 2;
    const uint64_t idledBefore = bus.idled;
    EXPECT_EQ(port->Submit(request), RequestState::Completed);
    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(bus.idled - idledBefore, 5'000'000u) << "the port driver waited for the timer";
    EXPECT_EQ(callbackOrder, std::vector<std::string>{"timer"});
    EXPECT_TRUE(port->Contract().Clean()) << ::testing::PrintToString(port->Contract().Describe());
    EXPECT_TRUE(port->Contract().Recoveries().empty());
}

TEST_F(PortDriverTest, ACancelledTimerNeverFires) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    callbackOrder.clear();
    fake.startIo = [](PVOID a, PSCSI_REQUEST_BLOCK s) {
        ScsiPortNotification(RequestTimerCall, a, TimerDoesNothing, ULONG{5000});
        ScsiPortNotification(RequestTimerCall, a, TimerDoesNothing, ULONG{0});
        CompleteAndAskForNext(a, s, SRB_STATUS_SUCCESS);
    };
    Request first, second;
    Aim(first, 0);
    Aim(second, 1);
    port->Submit(first);
    bus.now += 1'000'000'000;
    port->Submit(second);
    EXPECT_TRUE(callbackOrder.empty());
}

TEST_F(PortDriverTest, InterruptCallbacksRunAfterTheRoutineInTheOrderAskedFor) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    callbackOrder.clear();
    fake.startIo = [](PVOID a, PSCSI_REQUEST_BLOCK s) {
        keptSrb = s;
        ScsiPortNotification(CallDisableInterrupts, a, DisabledAsksForEnabled);
        callbackOrder.push_back("start io");
    };
    Request request;
    Aim(request, 0);
    EXPECT_EQ(port->Submit(request), RequestState::Completed);
    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(callbackOrder, (std::vector<std::string>{"start io", "disable", "enable"}));
    EXPECT_TRUE(port->Contract().Clean()) << ::testing::PrintToString(port->Contract().Describe());
}

TEST_F(PortDriverTest, ATimerAskedForWithoutEndIsCutOff) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    static int fired;
    fired = 0;
    struct Again {
        static VOID ORVANE_STDCALL Timer(PVOID adapter) {
            ++fired;
            ScsiPortNotification(RequestTimerCall, adapter, Timer, ULONG{1});
        }
    };
    fake.startIo = [](PVOID a, PSCSI_REQUEST_BLOCK) {
        ScsiPortNotification(RequestTimerCall, a, Again::Timer, ULONG{1});
    };
    Request request;
    Aim(request, 0);
    EXPECT_EQ(port->Submit(request), RequestState::InMiniport);
    EXPECT_EQ(fired, PortDriver::kMaximumCallbacksPerOperation);
    EXPECT_EQ(port->Contract().Count(Violation::BadNotification), 1u);
    port->Withdraw(request);
}

// A request completed BUSY goes back to HwStartIo at the port driver's
// next tick, up to a bound; past it the class side gets the BUSY.
struct BusyCase {
    const char* name;
    int busyAnswers;
    UCHAR status;
    int handedOut;
};

class Busy : public PortDriverTest, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(Busy, IsHandedOutAgainLaterAndBounded) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    static int busyLeft;
    busyLeft = GetParam().busyAnswers;
    fake.startIo = [](PVOID a, PSCSI_REQUEST_BLOCK s) {
        CompleteAndAskForNext(a, s, busyLeft-- > 0 ? SRB_STATUS_BUSY : SRB_STATUS_SUCCESS);
    };
    const size_t before = fake.started.size();
    const uint64_t idledBefore = bus.idled;
    Request request;
    Aim(request, 0);
    EXPECT_EQ(port->Submit(request), RequestState::Completed);
    EXPECT_EQ(request.srb.SrbStatus, GetParam().status);
    EXPECT_EQ(fake.started.size() - before, static_cast<size_t>(GetParam().handedOut));
    EXPECT_EQ(bus.idled - idledBefore, uint64_t(GetParam().handedOut - 1) * PortDriver::kBusyRetryDelayNs);
    EXPECT_TRUE(port->Contract().Clean()) << ::testing::PrintToString(port->Contract().Describe());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Busy,
    ::testing::Values(BusyCase{"Never", 0, SRB_STATUS_SUCCESS, 1}, BusyCase{"Twice", 2, SRB_STATUS_SUCCESS, 3},
                      BusyCase{"Always", 1000, SRB_STATUS_BUSY, PortDriver::kBusyRetries + 1}),
    [](const auto& info) { return info.param.name; });

// ---- Auto request sense ---------------------------------------------------------------

const std::vector<uint8_t> kSense = {0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x00};

// The fake's target: CHECK CONDITION for everything but REQUEST SENSE, which
// answers kSense (or the status the case gives).
UCHAR senseAnswer = SRB_STATUS_SUCCESS;
void CheckConditionTarget(SCSI_REQUEST_BLOCK& srb) {
    if (srb.Cdb[0] == 0x03) {
        srb.SrbStatus = senseAnswer;
        if (senseAnswer == SRB_STATUS_SUCCESS) {
            const size_t n = std::min<size_t>(kSense.size(), srb.DataTransferLength);
            std::memcpy(srb.DataBuffer, kSense.data(), n);
            if (n < srb.DataTransferLength) {
                srb.DataTransferLength = static_cast<ULONG>(n);
                srb.SrbStatus = SRB_STATUS_DATA_OVERRUN;
            }
        }
        return;
    }
    srb.SrbStatus = SRB_STATUS_ERROR;
    srb.ScsiStatus = 0x02;
}

struct AutosenseCase {
    const char* name;
    ULONG flags;
    bool miniportSenses;
    UCHAR senseAnswer;
    size_t senseRequests;  // the port driver's REQUEST SENSEs
    UCHAR status;          // of the request, as it comes back
};

class Autosense : public PortDriverTest, public ::testing::WithParamInterface<AutosenseCase> {};

TEST_P(Autosense, FetchesTheSenseWhenTheMiniportDoesNot) {
    const AutosenseCase& c = GetParam();
    fake.target = CheckConditionTarget;
    senseAnswer = c.senseAnswer;
    static bool senses;
    senses = c.miniportSenses;
    fake.editRegistration = [](HW_INITIALIZATION_DATA_EARLIER& r) { r.AutoRequestSense = senses; };
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    const size_t before = fake.started.size();
    std::array<uint8_t, 18> sense{};
    Request request;
    Aim(request, 0);
    request.srb.SrbFlags = c.flags;
    request.srb.SenseInfoBuffer = sense.data();
    request.srb.SenseInfoBufferLength = static_cast<UCHAR>(sense.size());

    EXPECT_EQ(port->Submit(request), RequestState::Completed);
    EXPECT_EQ(request.srb.SrbStatus, c.status);
    EXPECT_EQ(request.srb.ScsiStatus, 0x02);
    size_t senseRequests = 0;
    for (size_t i = before; i < fake.started.size(); ++i) {
        const SCSI_REQUEST_BLOCK& srb = fake.started[i];
        if (srb.Cdb[0] != 0x03) continue;
        ++senseRequests;
        EXPECT_EQ(srb.Cdb[4], sense.size());
        EXPECT_EQ(srb.TargetId, 0);
    }
    EXPECT_EQ(senseRequests, c.senseRequests);
    if (c.status == (SRB_STATUS_ERROR | 0x80)) {
        EXPECT_EQ(request.srb.SenseInfoBufferLength, kSense.size());
        EXPECT_TRUE(std::equal(kSense.begin(), kSense.end(), sense.begin()));
    } else {
        EXPECT_TRUE(std::all_of(sense.begin(), sense.end(), [](uint8_t b) { return b == 0; }));
    }
    EXPECT_TRUE(port->Contract().Clean()) << ::testing::PrintToString(port->Contract().Describe());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Autosense,
    ::testing::Values(
        AutosenseCase{"Fetched", 0, false, SRB_STATUS_SUCCESS, 1, SRB_STATUS_ERROR | 0x80},
        AutosenseCase{"SenseFailed", 0, false, SRB_STATUS_SELECTION_TIMEOUT, 1, SRB_STATUS_REQUEST_SENSE_FAILED},
        AutosenseCase{"DisabledBySrbFlags", 0x20, false, SRB_STATUS_SUCCESS, 0, SRB_STATUS_ERROR},
        AutosenseCase{"TheMiniportSensesItself", 0, true, SRB_STATUS_SUCCESS, 0, SRB_STATUS_ERROR}),
    [](const auto& info) { return info.param.name; });

// The miniport keeps the port driver's REQUEST SENSE: the time-out recovers
// it like any request, and the request it was for gets no sense.
TEST_F(PortDriverTest, ASenseRequestKeptByTheMiniportIsRecoveredByTheTimeOut) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    fake.startIo = [](PVOID a, PSCSI_REQUEST_BLOCK s) {
        if (s->Cdb[0] == 0x03) {
            ScsiPortNotification(NextRequest, a);
            return;
        }
        s->ScsiStatus = 0x02;
        CompleteAndAskForNext(a, s, SRB_STATUS_ERROR);
    };
    std::array<uint8_t, 18> sense{};
    Request request;
    Aim(request, 0);
    request.srb.TimeOutValue = 2;
    request.srb.SenseInfoBuffer = sense.data();
    request.srb.SenseInfoBufferLength = static_cast<UCHAR>(sense.size());

    EXPECT_EQ(port->Submit(request), RequestState::Completed);
    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_REQUEST_SENSE_FAILED);
    EXPECT_EQ(port->Contract().Recoveries().size(), 1u);
    EXPECT_EQ(port->Contract().Count(Violation::NotCompleted), 1u);
    EXPECT_EQ(port->Contract().Total(), 1u) << ::testing::PrintToString(port->Contract().Describe());
}

// ---- Discovery --------------------------------------------------------------------------

struct AgainCase {
    const char* name;
    int againCalls;
    ULONG findResult;
    int calls;
};

class Again : public PortDriverTest, public ::testing::WithParamInterface<AgainCase> {};

TEST_P(Again, HwFindAdapterIsCalledAgainWhileItSaysSoBounded) {
    fake.againCalls = GetParam().againCalls;
    fake.findResult = GetParam().findResult;
    Load();
    EXPECT_EQ(fake.findCalls, GetParam().calls);
    EXPECT_EQ(port->FindAdapterCalls().size(), static_cast<size_t>(GetParam().calls));
    EXPECT_EQ(fake.initializeCalls, GetParam().findResult == SP_RETURN_FOUND ? 1 : 0)
        << "only the first adapter is started";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Again,
    ::testing::Values(AgainCase{"NotSet", 0, SP_RETURN_FOUND, 1}, AgainCase{"SetTwice", 2, SP_RETURN_FOUND, 3},
                      AgainCase{"SetWithoutEnd", 1000, SP_RETURN_FOUND, PortDriver::kMaximumFindAdapterCalls},
                      // Not found ends the search, whatever Again says.
                      AgainCase{"NotFound", 1000, SP_RETURN_NOT_FOUND, 1}),
    [](const auto& info) { return info.param.name; });

// ---- Figures -------------------------------------------------------------------------------

TEST_F(PortDriverTest, EveryRoutineCallIsMeasured) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    fake.startIo = [](PVOID a, PSCSI_REQUEST_BLOCK s) {
        for (int i = 0; i < 3; ++i) ScsiPortStallExecution(400);
        CompleteAndAskForNext(a, s, SRB_STATUS_SUCCESS);
    };
    Request request;
    Aim(request, 0);
    port->Submit(request);
    EXPECT_EQ(port->LastCall().routine, "HwStartIo");
    EXPECT_EQ(port->LastCall().stallTotalUs, 1200u);
    const auto& figures = port->Contract().Figures();
    ASSERT_TRUE(figures.contains("HwStartIo"));
    EXPECT_EQ(figures.at("HwStartIo").longestStallTotalUs, 1200u);
    EXPECT_TRUE(figures.contains("HwFindAdapter"));
    EXPECT_TRUE(port->Contract().Clean()) << "figures are reported, never refused";
}

TEST_F(PortDriverTest, DestroyedQueuedRequestIsForgotten) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    fake.startIo = [](PVOID a, PSCSI_REQUEST_BLOCK s) {
        s->SrbStatus = SRB_STATUS_SUCCESS;
        ScsiPortNotification(RequestComplete, a, s);
    };
    // Completes without a next request being asked for, so the port driver is not ready and the
    // following request stays queued.
    Request first;
    Aim(first, 0);
    port->Submit(first);
    const size_t started = fake.started.size();
    {
        // Goes out of scope while still queued. The queue must drop it at that moment, or it would
        // hold a pointer to a dead object.
        Request gone;
        Aim(gone, 1);
        ASSERT_EQ(port->Submit(gone), RequestState::Queued);
    }
    fake.startIo = nullptr;
    // A reset gives the port driver its chance to start a waiting request. The unchanged count
    // then shows that the queue was empty.
    EXPECT_TRUE(port->ResetBus(0));
    EXPECT_EQ(fake.started.size(), started) << "a destroyed request reached HwStartIo";
}

// ---- Services ------------------------------------------------------------------------

TEST_F(PortDriverTest, StallsChargeTheMachineClockAndErrorsAreLogged) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    // Stalls made while loading are already in the total, so only the difference counts.
    const uint64_t before = bus.totals().stallMicroseconds;
    fake.startIo = [](PVOID a, PSCSI_REQUEST_BLOCK s) {
        // Two stalls, each below the limit of 1000 microseconds, which must add up: 25 + 530 =
        // 555.
        ScsiPortStallExecution(25);
        ScsiPortStallExecution(530);
        ScsiPortLogError(a, s, s->PathId, s->TargetId, s->Lun, SP_REQUEST_TIMEOUT, 0x10);
        CompleteAndAskForNext(a, s, SRB_STATUS_ERROR);
    };
    Request request;
    Aim(request, 3);
    port->Submit(request);
    EXPECT_EQ(bus.totals().stallMicroseconds - before, 555u);
    ASSERT_EQ(port->ErrorLog().size(), 1u);
    const host::ErrorLogEntry& entry = port->ErrorLog()[0];
    EXPECT_EQ(entry.adapter, Adapter());
    // The log entry keeps the pointers and the numbers the miniport passed, so it can be traced to
    // the request for target 3.
    EXPECT_EQ(entry.srb, &request.srb);
    EXPECT_EQ(entry.targetId, 3);
    EXPECT_EQ(entry.errorCode, static_cast<uint32_t>(SP_REQUEST_TIMEOUT));
    EXPECT_EQ(entry.uniqueId, 0x10u);
    // A failed request and a logged error are normal miniport behaviour, not violations.
    EXPECT_TRUE(port->Contract().Clean());
}

TEST_F(PortDriverTest, FlushDmaIsCounted) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    // Flushes once, then asks for the next request, so a single reset must give a count of exactly
    // one.
    fake.resetBus = [](PVOID a, ULONG) {
        ScsiPortFlushDma(a);
        ScsiPortNotification(NextRequest, a);
    };
    port->ResetBus(0);
    EXPECT_EQ(port->FlushDmaCount(), 1u);
}

// Every kind of port access the driver has, each screened against the claim
// (0x388 to 0x38A) on its way to the machine: a word names two ports, a
// string access its one port once, however many bytes it moves.
enum class PortOp { InByte, OutByte, InWord, InBytes, OutBytes };

struct ClaimedPortCase {
    PortOp op;
    uint16_t port;
    uint32_t count;  // bytes of a string access
    // Violations expected, one for each claimed port the access names.
    uint64_t flagged;
};

class ClaimedRangeChecked : public PortDriverTest,
                            public ::testing::WithParamInterface<ClaimedPortCase> {};

TEST_P(ClaimedRangeChecked, AccessInsideTheClaimIsFlagged) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    // Static for the captureless lambda, and assigned on its own line because an initializer would
    // keep the first parameter for all later cases.
    static ClaimedPortCase c;
    c = GetParam();
    fake.startIo = [](PVOID a, PSCSI_REQUEST_BLOCK s) {
        // A count in the table must not exceed these 8 bytes.
        UCHAR bytes[8] = {};
        switch (c.op) {
        case PortOp::InByte: PortInByte(c.port); break;
        case PortOp::OutByte: PortOutByte(c.port, 0); break;
        case PortOp::InWord: PortInWord(c.port); break;
        case PortOp::InBytes: PortInBytes(c.port, bytes, c.count); break;
        case PortOp::OutBytes: PortOutBytes(c.port, bytes, c.count); break;
        }
        CompleteAndAskForNext(a, s, SRB_STATUS_SUCCESS);
    };
    Request request;
    Aim(request, 0);
    port->Submit(request);
    EXPECT_EQ(port->Contract().Count(Violation::ClaimedRangeAccess), c.flagged);
    // The total equals the claimed range count, so the access causes no violation of another kind.
    EXPECT_EQ(port->Contract().Total(), c.flagged);
    // Screening reports but does not block. The machine sees one access at the named port, even
    // for a string of zero bytes or a word that spans two ports.
    EXPECT_EQ(bus.PortAccesses(c.port).size(), 1u) << "the access still reaches the machine";
}

// A word at 0x389 names 0x389 and 0x38A, both claimed, so 2 are flagged; at 0x387 only its second
// port is claimed, so 1; at 0x386 neither is. Four bytes read from 0x387 give 0, because a string
// access stays on its one port and does not advance into the claim. A string of no bytes flags
// nothing even at 0x388.
INSTANTIATE_TEST_SUITE_P(Ports, ClaimedRangeChecked,
                         ::testing::Values(ClaimedPortCase{PortOp::InByte, 0x387, 0, 0},
                                           ClaimedPortCase{PortOp::InByte, 0x388, 0, 1},
                                           ClaimedPortCase{PortOp::OutByte, 0x38A, 0, 1},
                                           ClaimedPortCase{PortOp::OutByte, 0x38B, 0, 0},
                                           ClaimedPortCase{PortOp::OutByte, 0x378, 0, 0},
                                           ClaimedPortCase{PortOp::InWord, 0x386, 0, 0},
                                           ClaimedPortCase{PortOp::InWord, 0x387, 0, 1},
                                           ClaimedPortCase{PortOp::InWord, 0x389, 0, 2},
                                           ClaimedPortCase{PortOp::InWord, 0x38A, 0, 1},
                                           ClaimedPortCase{PortOp::InBytes, 0x388, 4, 1},
                                           ClaimedPortCase{PortOp::InBytes, 0x388, 0, 0},
                                           ClaimedPortCase{PortOp::InBytes, 0x387, 4, 0},
                                           ClaimedPortCase{PortOp::OutBytes, 0x389, 2, 1},
                                           ClaimedPortCase{PortOp::OutBytes, 0x38B, 2, 0}));

// The claim is the port driver's: once it is gone, the processor has the
// trap it had before (none), not one that reports to a port driver no more.
TEST_F(PortDriverTest, TheTrapGoesWithThePortDriver) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    // Makes sure there is a claim to give up; otherwise the check after the reset would prove
    // nothing.
    ASSERT_TRUE(port->InClaimedRange(0x388));
    port.reset();
    // InstallPortTrap returns the trap it replaces. Null means the port driver's destructor
    // removed its own, so later port accesses cannot call into a destroyed object.
    EXPECT_EQ(hosted::InstallPortTrap(nullptr), nullptr);
}

}  // namespace
}  // namespace orvane::test
