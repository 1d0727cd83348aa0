// The stand-in port driver against a fake miniport: registration, the
// records it hands out, the request queue with its deferred notifications,
// and the contract checks.
#include "host/port_driver.h"

#include <cstring>
#include <optional>
#include <string>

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
    NTSTATUS Load(std::optional<std::string> options = std::nullopt) {
        port.emplace(bus, std::move(options));
        return port->Load(FakeDriverEntry);
    }
    PVOID Adapter() { return port->AdapterRecord().data(); }
    // An execute request for a target, with no data.
    static void Aim(Request& request, uint8_t target) {
        request.srb.Length = sizeof(SCSI_REQUEST_BLOCK);
        request.srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
        request.srb.TargetId = target;
        request.srb.CdbLength = 6;
    }

    ScriptedPort bus;
    FakeMiniport fake;
    std::optional<PortDriver> port;
};

// ---- Registration ---------------------------------------------------------------

struct RegistrationCase {
    const char* name;
    void (*edit)(HW_INITIALIZATION_DATA_EARLIER&);
    NTSTATUS status;
    const char* problem;
};

class RegistrationRefused
    : public PortDriverTest,
      public ::testing::WithParamInterface<std::tuple<RegistrationCase, bool>> {};

TEST_P(RegistrationRefused, WithAClearStatusAndNoMiniportCall) {
    const auto& [c, earlier] = GetParam();
    fake.earlier = earlier;
    fake.editRegistration = c.edit;

    EXPECT_EQ(Load(), c.status);
    EXPECT_EQ(port->DriverEntryStatus(), c.status);
    EXPECT_THAT(port->RegistrationProblem(), HasSubstr(c.problem));
    EXPECT_TRUE(fake.configurationAtFind.empty()) << "HwFindAdapter was called";
    EXPECT_FALSE(port->AdapterReady());
    EXPECT_TRUE(port->ScanResults().empty());

    Request request;
    EXPECT_EQ(port->Submit(request), RequestState::Completed);
    EXPECT_EQ(request.srb.SrbStatus, SRB_STATUS_NO_HBA);
}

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

INSTANTIATE_TEST_SUITE_P(
    Table, RegistrationRefused,
    ::testing::Combine(::testing::ValuesIn(kRefusedRegistrations), ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_Earlier" : "_Current");
    });

NTSTATUS ORVANE_STDCALL EntryWithoutRecord(PVOID driverObject, PVOID argument2) {
    return static_cast<NTSTATUS>(ScsiPortInitialize(driverObject, argument2, nullptr, nullptr));
}

TEST_F(PortDriverTest, NullRegistrationRecordIsRefused) {
    port.emplace(bus, std::nullopt);
    EXPECT_EQ(port->Load(EntryWithoutRecord), STATUS_INVALID_PARAMETER);
    EXPECT_FALSE(port->AdapterReady());
}

class BothGenerations : public PortDriverTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BothGenerations, AcceptedWithZeroFilledRecordsAndAPrefilledConfiguration) {
    fake.earlier = GetParam();
    ASSERT_EQ(Load("/i5"), STATUS_SUCCESS) << port->RegistrationProblem();
    EXPECT_EQ(port->RegisteredGeneration(),
              fake.earlier ? host::Generation::Earlier : host::Generation::Current);
    EXPECT_EQ(port->CurrentConfiguration() != nullptr, !fake.earlier);
    EXPECT_EQ(port->EarlierConfiguration() != nullptr, fake.earlier);
    EXPECT_TRUE(fake.adapterRecordZeroAtFind);
    EXPECT_EQ(port->AdapterRecord().size(), sizeof(FakeAdapter));
    EXPECT_EQ(fake.initializeCalls, 1);
    EXPECT_STREQ(fake.argumentString, "/i5");

    // The record as HwFindAdapter found it.
    ASSERT_FALSE(fake.configurationAtFind.empty());
    PORT_CONFIGURATION_INFORMATION_CURRENT seen{};
    std::memcpy(&seen, fake.configurationAtFind.data(), fake.configurationAtFind.size());
    EXPECT_EQ(seen.Length, fake.earlier ? sizeof(PORT_CONFIGURATION_INFORMATION_EARLIER)
                                        : sizeof(PORT_CONFIGURATION_INFORMATION_CURRENT));
    EXPECT_EQ(seen.AdapterInterfaceType, Isa);
    EXPECT_EQ(seen.SystemIoBusNumber, 0u);
    EXPECT_EQ(seen.InterruptMode, Latched);
    EXPECT_EQ(seen.MaximumTransferLength, SP_UNINITIALIZED_VALUE);
    EXPECT_EQ(seen.DmaChannel, SP_UNINITIALIZED_VALUE);
    EXPECT_EQ(seen.DmaPort, SP_UNINITIALIZED_VALUE);
    EXPECT_EQ(seen.NumberOfBuses, 0);
    EXPECT_EQ(seen.NumberOfAccessRanges, 1u);
    ASSERT_NE(seen.AccessRanges, nullptr);
    for (UCHAR id : seen.InitiatorBusId) EXPECT_EQ(id, 0xFF);
    if (!fake.earlier) {
        EXPECT_EQ(seen.MapBuffers, TRUE) << "copied from the registration";
        EXPECT_EQ(seen.MaximumNumberOfTargets, 8);
    }

    // What the miniport reported stays for inspection.
    EXPECT_EQ(port->FindAdapterResult(), SP_RETURN_FOUND);
    EXPECT_EQ(port->AgainValue(), FALSE);
    EXPECT_EQ(port->Configuration()->MaximumTransferLength, 0x10000u);
    ASSERT_EQ(port->ClaimedRanges().size(), 1u);
    EXPECT_EQ(port->ClaimedRanges()[0].start, 0x388u);
    EXPECT_EQ(port->ClaimedRanges()[0].length, 3u);
    EXPECT_TRUE(port->Contract().Clean()) << ::testing::PrintToString(port->Contract().Describe());
}

INSTANTIATE_TEST_SUITE_P(Generations, BothGenerations, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Earlier" : "Current"; });

TEST_F(PortDriverTest, NoOptionStringReachesTheMiniportAsNull) {
    ASSERT_EQ(Load(std::nullopt), STATUS_SUCCESS);
    EXPECT_TRUE(fake.argumentStringNull);
}

struct NotFoundCase {
    ULONG result;
    size_t badResultViolations;
};

class AdapterNotFound : public PortDriverTest, public ::testing::WithParamInterface<NotFoundCase> {};

TEST_P(AdapterNotFound, IsDeviceDoesNotExistWithoutInitializeOrScan) {
    fake.findResult = GetParam().result;
    EXPECT_EQ(Load(), STATUS_DEVICE_DOES_NOT_EXIST);
    EXPECT_EQ(fake.initializeCalls, 0);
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
    void (*edit)(PORT_CONFIGURATION_INFORMATION_EARLIER&);
    const char* problem;
};

class ConfigurationChecked : public PortDriverTest,
                             public ::testing::WithParamInterface<ConfigurationCase> {};

ACCESS_RANGE strayRanges[1];

TEST_P(ConfigurationChecked, EachInvalidFieldIsOneViolation) {
    fake.editConfiguration = GetParam().edit;
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    ASSERT_EQ(port->Contract().Total(), 1u) << ::testing::PrintToString(port->Contract().Describe());
    const auto& record = port->Contract().Records()[0];
    EXPECT_EQ(record.kind, Violation::BadConfiguration);
    EXPECT_EQ(record.call, "HwFindAdapter");
    EXPECT_THAT(record.detail, HasSubstr(GetParam().problem));
}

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
                              const uint32_t five = 5;  // no value of the enum
                              std::memcpy(&c.InterruptMode, &five, sizeof five);
                          },
                          "InterruptMode"}),
    [](const auto& info) { return info.param.name; });

// ---- Records handed out -------------------------------------------------------------

TEST_F(PortDriverTest, UnitRecordsAreZeroFilledAndTheSameForTheSameUnit) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    auto* unit = static_cast<FakeUnit*>(ScsiPortGetLogicalUnit(Adapter(), 0, 3, 1));
    ASSERT_NE(unit, nullptr);
    for (uint32_t word : unit->words) EXPECT_EQ(word, 0u);
    unit->words[0] = 0xA5A5;
    EXPECT_EQ(ScsiPortGetLogicalUnit(Adapter(), 0, 3, 1), unit);
    EXPECT_EQ(static_cast<FakeUnit*>(ScsiPortGetLogicalUnit(Adapter(), 0, 3, 1))->words[0], 0xA5A5u);
    EXPECT_NE(ScsiPortGetLogicalUnit(Adapter(), 0, 3, 0), unit);
    EXPECT_NE(ScsiPortGetLogicalUnit(Adapter(), 0, 4, 1), unit);
    EXPECT_EQ(port->ExistingLogicalUnit(0, 3, 1), unit);
    EXPECT_EQ(ScsiPortGetLogicalUnit(Adapter(), 0, 8, 0), nullptr);
    EXPECT_EQ(ScsiPortGetLogicalUnit(Adapter(), 0, 0, 8), nullptr);
    EXPECT_TRUE(port->Contract().Clean());

    FakeAdapter other{};
    EXPECT_EQ(ScsiPortGetLogicalUnit(&other, 0, 3, 1), nullptr);
    EXPECT_EQ(port->Contract().Count(Violation::ForeignAdapterRecord), 1u);
}

// ---- Bus scan -------------------------------------------------------------------------

TEST_F(PortDriverTest, ScanAsksLunZeroOfEveryIdButTheAdaptersOwn) {
    fake.editConfiguration = [](auto& c) { c.InitiatorBusId[0] = 6; };
    fake.target = [](SCSI_REQUEST_BLOCK& srb) {
        auto* data = static_cast<uint8_t*>(srb.DataBuffer);
        if (srb.TargetId == 2) {
            const char inquiry[] = "\x05\x80\x02\x02\x1f\0\0\0ORVANE  CD-ROM DRIVE    1.0 ";
            std::memcpy(data, inquiry, 36);
        } else if (srb.TargetId == 4) {
            data[0] = 0x7F;  // no unit here
        } else {
            srb.SrbStatus = SRB_STATUS_SELECTION_TIMEOUT;
        }
    };
    ASSERT_EQ(Load(), STATUS_SUCCESS);

    std::vector<uint8_t> asked;
    for (const SCSI_REQUEST_BLOCK& srb : fake.started) {
        asked.push_back(srb.TargetId);
        EXPECT_EQ(srb.Cdb[0], 0x12);
        EXPECT_EQ(srb.Cdb[4], 36);
        EXPECT_EQ(srb.DataTransferLength, 36u);
        EXPECT_EQ(srb.Lun, 0);
    }
    EXPECT_THAT(asked, ::testing::ElementsAre(0, 1, 2, 3, 4, 5, 7));

    const auto& scan = port->ScanResults();
    ASSERT_EQ(scan.size(), 7u);
    EXPECT_EQ(scan[0].srbStatus, SRB_STATUS_SELECTION_TIMEOUT);
    EXPECT_FALSE(scan[0].present);
    EXPECT_TRUE(scan[2].present);
    EXPECT_EQ(scan[2].inquiry.DeviceType(), 0x05);
    EXPECT_EQ(scan[2].inquiry.vendor, "ORVANE");
    EXPECT_EQ(scan[2].inquiry.product, "CD-ROM DRIVE");
    EXPECT_EQ(scan[2].inquiry.revision, "1.0");
    EXPECT_EQ(scan[4].srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_FALSE(scan[4].present);
    EXPECT_EQ(scan[6].target, 7);
}

// ---- Contract checks ------------------------------------------------------------------

struct ContractCase {
    const char* name;
    void (*startIo)(PVOID adapter, PSCSI_REQUEST_BLOCK srb);
    std::optional<Violation> expected;
    bool namesTheSrb;
};

class ContractChecked : public PortDriverTest, public ::testing::WithParamInterface<ContractCase> {};

TEST_P(ContractChecked, FlagsExactlyTheBrokenRule) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    ASSERT_TRUE(port->Contract().Clean());
    fake.startIo = GetParam().startIo;
    Request request;
    Aim(request, 0);
    port->Submit(request);

    const auto& report = port->Contract();
    if (!GetParam().expected) {
        EXPECT_TRUE(report.Clean()) << ::testing::PrintToString(report.Describe());
        return;
    }
    ASSERT_EQ(report.Total(), 1u) << ::testing::PrintToString(report.Describe());
    const auto& record = report.Records()[0];
    EXPECT_EQ(record.kind, *GetParam().expected);
    EXPECT_EQ(record.call, "HwStartIo");
    if (GetParam().namesTheSrb) EXPECT_EQ(record.srb, &request.srb);
    ASSERT_EQ(report.Describe().size(), 1u);
    EXPECT_THAT(report.Describe()[0], HasSubstr(std::string(host::ViolationName(record.kind))));
}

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
        ContractCase{"UnknownNotificationType",
                     [](PVOID a, PSCSI_REQUEST_BLOCK s) {
                         ScsiPortNotification(static_cast<SCSI_NOTIFICATION_TYPE>(42), a);
                         CompleteAndAskForNext(a, s, SRB_STATUS_SUCCESS);
                     },
                     Violation::BadNotification, false},
        ContractCase{"TimerRequested",
                     [](PVOID a, PSCSI_REQUEST_BLOCK s) {
                         ScsiPortNotification(RequestTimerCall, a, nullptr, ULONG{1000});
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
    EXPECT_EQ(port->Submit(second), RequestState::Queued);
}

TEST_F(PortDriverTest, MiniportWithoutNextRequestHoldsTheQueueWithoutHanging) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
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
    EXPECT_EQ(fake.started.size(), scanned + 1) << "the second request reached HwStartIo";
    ASSERT_EQ(port->Contract().Total(), 1u);
    EXPECT_EQ(port->Contract().Records()[0].kind, Violation::NextRequestMissing);
    EXPECT_EQ(port->Contract().Records()[0].srb, &second.srb);

    EXPECT_TRUE(port->Withdraw(second));
    EXPECT_EQ(second.State(), RequestState::Completed);
    EXPECT_EQ(second.srb.SrbStatus, SRB_STATUS_REQUEST_FLUSHED);
    EXPECT_FALSE(port->Withdraw(second));
}

// ---- Deferred notifications ----------------------------------------------------------

TEST_F(PortDriverTest, NotificationsAreCarriedOutAfterTheMiniportReturns) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    port->ClearNotifications();
    static PortDriver* seenPort;
    static Request* seenRequest;
    static size_t notificationsDuringCall;
    static RequestState stateDuringCall;
    seenPort = &*port;
    fake.startIo = [](PVOID a, PSCSI_REQUEST_BLOCK s) {
        s->SrbStatus = SRB_STATUS_SUCCESS;
        ScsiPortNotification(RequestComplete, a, s);
        ScsiPortNotification(NextRequest, a);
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
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].type, RequestComplete);
    EXPECT_EQ(n[0].srb, &request.srb);
    EXPECT_EQ(n[0].srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(n[1].type, NextRequest);
}

TEST_F(PortDriverTest, BusResetRequestKeepsTheStatusItWroteAfterCompleteRequest) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    port->ClearNotifications();
    host::ClassHelpers helpers(*port);
    EXPECT_EQ(helpers.ResetBus(), SRB_STATUS_SUCCESS);
    EXPECT_TRUE(port->Contract().Clean()) << ::testing::PrintToString(port->Contract().Describe());
    const auto& n = port->Notifications();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].type, RequestComplete);
    EXPECT_TRUE(n[0].fromCompleteRequest);
    EXPECT_EQ(n[0].srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(n[1].type, NextRequest);
}

struct CompleteRequestCase {
    UCHAR target;
    UCHAR statusOfTarget1;
    UCHAR statusOfTarget2;
};

class CompleteRequestScope : public PortDriverTest,
                             public ::testing::WithParamInterface<CompleteRequestCase> {};

TEST_P(CompleteRequestScope, CompletesTheHeldRequestsItNames) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    static UCHAR resetTarget;
    resetTarget = GetParam().target;
    // Requests complete, but the next one is only asked for by a reset.
    fake.startIo = [](PVOID a, PSCSI_REQUEST_BLOCK s) {
        s->SrbStatus = SRB_STATUS_SUCCESS;
        ScsiPortNotification(RequestComplete, a, s);
    };
    fake.resetBus = [](PVOID a, ULONG path) {
        ScsiPortCompleteRequest(a, static_cast<UCHAR>(path), resetTarget, 0xFF, SRB_STATUS_BUS_RESET);
        ScsiPortNotification(NextRequest, a);
    };
    Request first, onTarget1, onTarget2;
    Aim(first, 0);
    Aim(onTarget1, 1);
    Aim(onTarget2, 2);
    ASSERT_EQ(port->Submit(first), RequestState::Completed);
    ASSERT_EQ(port->Submit(onTarget1), RequestState::Queued);
    ASSERT_EQ(port->Submit(onTarget2), RequestState::Queued);

    EXPECT_TRUE(port->ResetBus(0));
    EXPECT_EQ(onTarget1.State(), RequestState::Completed);
    EXPECT_EQ(onTarget2.State(), RequestState::Completed);
    EXPECT_EQ(onTarget1.srb.SrbStatus, GetParam().statusOfTarget1);
    EXPECT_EQ(onTarget2.srb.SrbStatus, GetParam().statusOfTarget2);
    EXPECT_EQ(first.srb.SrbStatus, SRB_STATUS_SUCCESS) << "a completed request is not touched";
}

INSTANTIATE_TEST_SUITE_P(
    Targets, CompleteRequestScope,
    ::testing::Values(CompleteRequestCase{0xFF, SRB_STATUS_BUS_RESET, SRB_STATUS_BUS_RESET},
                      // The request left queued starts once the reset asked for the next one.
                      CompleteRequestCase{1, SRB_STATUS_BUS_RESET, SRB_STATUS_SUCCESS},
                      CompleteRequestCase{2, SRB_STATUS_SUCCESS, SRB_STATUS_BUS_RESET}));

TEST_F(PortDriverTest, DestroyedQueuedRequestIsForgotten) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    fake.startIo = [](PVOID a, PSCSI_REQUEST_BLOCK s) {
        s->SrbStatus = SRB_STATUS_SUCCESS;
        ScsiPortNotification(RequestComplete, a, s);
    };
    Request first;
    Aim(first, 0);
    port->Submit(first);
    const size_t started = fake.started.size();
    {
        Request gone;
        Aim(gone, 1);
        ASSERT_EQ(port->Submit(gone), RequestState::Queued);
    }
    fake.startIo = nullptr;
    EXPECT_TRUE(port->ResetBus(0));
    EXPECT_EQ(fake.started.size(), started) << "a destroyed request reached HwStartIo";
}

// ---- Services ------------------------------------------------------------------------

TEST_F(PortDriverTest, StallsChargeTheMachineClockAndErrorsAreLogged) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    const uint64_t before = bus.totals().stallMicroseconds;
    fake.startIo = [](PVOID a, PSCSI_REQUEST_BLOCK s) {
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
    EXPECT_EQ(entry.srb, &request.srb);
    EXPECT_EQ(entry.targetId, 3);
    EXPECT_EQ(entry.errorCode, static_cast<uint32_t>(SP_REQUEST_TIMEOUT));
    EXPECT_EQ(entry.uniqueId, 0x10u);
    EXPECT_TRUE(port->Contract().Clean());
}

TEST_F(PortDriverTest, FlushDmaIsCounted) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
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
    uint64_t flagged;
};

class ClaimedRangeChecked : public PortDriverTest,
                            public ::testing::WithParamInterface<ClaimedPortCase> {};

TEST_P(ClaimedRangeChecked, AccessInsideTheClaimIsFlagged) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    static ClaimedPortCase c;
    c = GetParam();
    fake.startIo = [](PVOID a, PSCSI_REQUEST_BLOCK s) {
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
    EXPECT_EQ(port->Contract().Total(), c.flagged);
    EXPECT_EQ(bus.PortAccesses(c.port).size(), 1u) << "the access still reaches the machine";
}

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
    ASSERT_TRUE(port->InClaimedRange(0x388));
    port.reset();
    EXPECT_EQ(hosted::InstallPortTrap(nullptr), nullptr);
}

}  // namespace
}  // namespace orvane::test
