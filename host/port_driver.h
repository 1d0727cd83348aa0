// The stand-in SCSI port driver: loads the hosted miniport in-process and
// behaves, as far as a miniport can tell, like the system's port driver.
//
//  - Load(DriverEntry) runs the miniport's entry point; inside it
//    ScsiPortInitialize checks the registration record, allocates the
//    zero-filled adapter record, pre-fills the configuration record of the
//    generation the miniport registered with, and calls HwFindAdapter (with
//    the option string as ArgumentString) and HwInitialize. After DriverEntry
//    has returned, the port driver scans the bus (bus_scan.h).
//  - Requests are queued; the miniport gets the next one only after it sent
//    NextRequest. One miniport call at a time. Notifications and
//    ScsiPortCompleteRequest are collected during a miniport call and carried
//    out after it returns, so the SrbStatus read then is final.
//  - The miniport contract is checked on every call (contract_report.h).
//
// The port driver services (ScsiPort*) reach the live instance through a
// current-instance pointer: one PortDriver may live at a time, and while it
// lives it has the machine's bus attached to the driver's port operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "host/bus_scan.h"
#include "host/claimed_range_trap.h"
#include "host/configuration.h"
#include "host/contract_report.h"
#include "host/registration.h"
#include "host/request.h"
#include "host/request_queue.h"
#include "host/stall_counts.h"
#include "platform/hosted/port_bus.h"
#include "platform/scsi_port_interface.h"

namespace orvane::host {

using DriverEntryRoutine = NTSTATUS(ORVANE_STDCALL*)(PVOID DriverObject, PVOID Argument2);

// What ScsiPortInitialize returns when HwInitialize fails; the platform
// header carries only the statuses the miniport itself names.
inline constexpr NTSTATUS kStatusAdapterHardwareError = static_cast<NTSTATUS>(0xC00000C2);

struct ErrorLogEntry {
    PVOID adapter = nullptr;
    const SCSI_REQUEST_BLOCK* srb = nullptr;
    uint8_t pathId = 0;
    uint8_t targetId = 0;
    uint8_t lun = 0;
    uint32_t errorCode = 0;
    uint32_t uniqueId = 0;
};

// A notification as the port driver carried it out, in order. For a
// ScsiPortCompleteRequest one entry per request it completed is recorded,
// with type RequestComplete and fromCompleteRequest set.
struct Notification {
    SCSI_NOTIFICATION_TYPE type = RequestComplete;
    const SCSI_REQUEST_BLOCK* srb = nullptr;  // RequestComplete only
    uint8_t srbStatus = 0;                    // RequestComplete only: the final status
    bool fromCompleteRequest = false;
    std::string call;                         // the miniport routine it came from
};

class PortDriver {
public:
    // options: the option string handed to HwFindAdapter (nullopt: none).
    PortDriver(hosted::PortBus& bus, std::optional<std::string> options);
    ~PortDriver();
    PortDriver(const PortDriver&) = delete;
    PortDriver& operator=(const PortDriver&) = delete;

    // Runs DriverEntry and, when the adapter came up, the bus scan. Returns
    // DriverEntry's status. May be called once.
    NTSTATUS Load(DriverEntryRoutine entry);

    // ---- Requests ----------------------------------------------------------
    // Queues the request (SrbStatus becomes SRB_STATUS_PENDING) and starts
    // whatever may start. Returns the request's state afterwards: Completed
    // for a miniport that keeps the contract. Queued means the miniport never
    // asked for the next request (recorded as NextRequestMissing); the
    // request stays queued until taken back with Withdraw. With no adapter
    // the request is completed at once with SRB_STATUS_NO_HBA.
    RequestState Submit(Request& request);
    // Takes a request the port driver still holds back from it: a queued one
    // with SRB_STATUS_REQUEST_FLUSHED, one the miniport kept without
    // completing with SRB_STATUS_TIMEOUT. False if it held nothing.
    bool Withdraw(Request& request);
    // The port driver's own bus reset (as after a timed-out request):
    // HwResetBus(pathId), then its notifications.
    bool ResetBus(uint8_t pathId);

    // ---- What happened -----------------------------------------------------
    bool AdapterReady() const { return ready_; }  // found and initialized
    std::optional<NTSTATUS> DriverEntryStatus() const { return driverEntryStatus_; }
    std::optional<NTSTATUS> InitializeStatus() const { return initializeStatus_; }
    // Why ScsiPortInitialize refused the registration record; empty if it
    // did not.
    const std::string& RegistrationProblem() const { return registrationProblem_; }
    std::optional<Generation> RegisteredGeneration() const { return generation_; }
    std::optional<ULONG> FindAdapterResult() const { return findAdapterResult_; }
    // The byte HwFindAdapter left behind Again; 0xFF if it wrote nothing.
    uint8_t AgainValue() const { return again_; }

    // The adapter record, DeviceExtensionSize bytes (empty before
    // ScsiPortInitialize accepted a registration).
    std::span<uint8_t> AdapterRecord() { return {adapter_.data(), adapter_.size()}; }
    template <class Record>
    Record* AdapterRecordAs() {
        return adapter_.size() >= sizeof(Record) ? reinterpret_cast<Record*>(adapter_.data())
                                                 : nullptr;
    }
    // The unit record the miniport has been given for that unit, or null if
    // it has not asked for one.
    PVOID ExistingLogicalUnit(uint8_t pathId, uint8_t targetId, uint8_t lun) const;

    // The configuration as HwFindAdapter left it, as the generation's record
    // (null for the other generation, and before HwFindAdapter ran).
    const PORT_CONFIGURATION_INFORMATION_CURRENT* CurrentConfiguration() const;
    const PORT_CONFIGURATION_INFORMATION_EARLIER* EarlierConfiguration() const;
    // The fields both generations share (null before HwFindAdapter ran).
    const PORT_CONFIGURATION_INFORMATION_EARLIER* Configuration() const;
    // InitiatorBusId[0] as reported (7 before HwFindAdapter reported one).
    uint8_t InitiatorId() const;
    // The largest transfer one SRB may carry, as reported.
    ULONG MaximumTransferLength() const;

    // I/O ranges the miniport claimed. The machine may ask too: accesses to
    // them are already reported as ClaimedRangeAccess on the way through.
    const std::vector<ClaimedRange>& ClaimedRanges() const { return claimed_.Ranges(); }
    bool InClaimedRange(uint16_t port) const { return claimed_.Claimed(port); }

    const std::vector<ErrorLogEntry>& ErrorLog() const { return errorLog_; }
    const ContractReport& Contract() const { return contract_; }
    // A rule broken where only the miniport's runner can see it (the image
    // runner's confinement and calling convention checks), recorded with the
    // routine the runner names and the SRB of the request in progress.
    void ReportViolation(Violation kind, std::string call, std::string detail);
    const std::vector<Notification>& Notifications() const { return notifications_; }
    void ClearNotifications() { notifications_.clear(); }
    const std::vector<ScanEntry>& ScanResults() const { return scan_; }
    uint64_t FlushDmaCount() const { return flushDmaCount_; }
    uint64_t StalledMicroseconds() const { return stalledMicroseconds_; }
    const StallCounts& Stalls() const { return stalls_; }

    // A machine with a clock lets the port driver time its calls into the
    // miniport; FindAdapterNanoseconds() is then how long HwFindAdapter took
    // (the probe), in the machine's time.
    void SetClock(std::function<uint64_t()> nowNanoseconds) { clock_ = std::move(nowNanoseconds); }
    std::optional<uint64_t> FindAdapterNanoseconds() const { return findAdapterNs_; }

    // ---- Services, reached from the ScsiPort* entry points -----------------
    static PortDriver* Current() { return current_; }

    ULONG ServiceInitialize(PVOID argument1, PVOID argument2, const void* registration,
                            PVOID hwContext);
    PVOID ServiceGetLogicalUnit(PVOID extension, UCHAR pathId, UCHAR targetId, UCHAR lun);
    // srb: RequestComplete's argument; nullptr for the other types.
    void ServiceNotification(SCSI_NOTIFICATION_TYPE type, PVOID extension,
                             PSCSI_REQUEST_BLOCK srb);
    void ServiceCompleteRequest(PVOID extension, UCHAR pathId, UCHAR targetId, UCHAR lun,
                                UCHAR srbStatus);
    void ServiceLogError(PVOID extension, PSCSI_REQUEST_BLOCK srb, UCHAR pathId, UCHAR targetId,
                         UCHAR lun, ULONG errorCode, ULONG uniqueId);
    // A wait stalls after every poll: kept in the header, the contract's
    // bound checked with no call unless it is broken.
    void ServiceStall(ULONG microseconds) {
        if (microseconds >= kMaximumStallMicroseconds) [[unlikely]] StallTooLong(microseconds);
        stalledMicroseconds_ += microseconds;
        stalls_.Add(microseconds);
        machine_.Stall(microseconds);
    }
    void ServiceFlushDma(PVOID extension);

private:
    // A notification or ScsiPortCompleteRequest as the miniport made it.
    struct PendingNotification {
        SCSI_NOTIFICATION_TYPE type = RequestComplete;
        PSCSI_REQUEST_BLOCK srb = nullptr;  // RequestComplete
        bool completeRequest = false;       // a ScsiPortCompleteRequest
        UCHAR pathId = 0, targetId = 0, lun = 0, srbStatus = 0;
        SCSI_REQUEST_BLOCK snapshot{};      // RequestComplete: the SRB as handed back
    };

    bool OwnAdapterRecord(PVOID extension, const char* service);
    NTSTATUS FindAndInitialize(PVOID hwContext);
    template <class Routine>
    auto CallMiniport(const char* name, Routine&& routine);
    void ProcessNotifications(const char* call);
    void CompleteHeld(Request& request, bool fromCompleteRequest, const char* call);
    // The miniport gets the port driver's own copy of the buffer, and the
    // machine starts recording the request's data phases.
    void HandOutBuffer(Request& request);
    // The copy goes back into the caller's buffer; the SRB names that again.
    void ReturnBuffer(Request& request);
    void CheckData(Request& request, const char* call);
    void CheckSnapshots(const char* call);
    void Pump();
    void StartNext();
    void Forget(Request& request);
    // The SRB of the request the miniport is working on, if any.
    const SCSI_REQUEST_BLOCK* SrbInMiniport() const;
    friend class Request;

    // The miniport contract wants every stall shorter than this: less than a
    // full millisecond in one call.
    static constexpr ULONG kMaximumStallMicroseconds = 1000;
    // The one port driver living in this process, if any.
    static inline PortDriver* current_ = nullptr;

    void StallTooLong(ULONG microseconds);

    hosted::PortBus& machine_;
    // Set in the processor's I/O permission map while this port driver lives.
    ClaimedRangeTrap claimed_;
    hosted::PortBus* previousBus_;
    hosted::PortTrap* previousTrap_ = nullptr;
    PortDriver* previousCurrent_;
    std::optional<std::string> options_;

    std::optional<MiniportRegistration> registration_;
    std::vector<uint8_t> adapter_;
    std::map<std::tuple<uint8_t, uint8_t, uint8_t>, std::vector<uint8_t>> units_;
    std::unique_ptr<ConfigurationRecord> configuration_;
    std::vector<ACCESS_RANGE> accessRanges_;

    bool loading_ = false;
    bool loaded_ = false;
    bool ready_ = false;
    std::optional<NTSTATUS> driverEntryStatus_;
    std::optional<NTSTATUS> initializeStatus_;
    std::string registrationProblem_;
    std::optional<Generation> generation_;
    std::optional<ULONG> findAdapterResult_;
    uint8_t again_ = 0xFF;

    // One miniport call at a time; notifications wait for its return.
    const char* inCall_ = nullptr;
    std::vector<PendingNotification> pending_;
    bool nextRequestAllowed_ = true;
    RequestQueue requests_{*this};

    std::vector<ErrorLogEntry> errorLog_;
    ContractReport contract_;
    std::vector<Notification> notifications_;
    std::vector<ScanEntry> scan_;
    uint64_t flushDmaCount_ = 0;
    uint64_t stalledMicroseconds_ = 0;
    StallCounts stalls_;
    std::function<uint64_t()> clock_;
    std::optional<uint64_t> findAdapterNs_;
};

}  // namespace orvane::host
