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
//  - As the system's port driver does: a request that outlives its
//    TimeOutValue (virtual seconds) is recovered by a bus reset; a request
//    completed BUSY is handed out again later; a CHECK CONDITION with a
//    sense buffer gets its sense data by the port driver's own REQUEST
//    SENSE; the miniport's timer and interrupt callbacks are called.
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

// A routine the miniport asks the port driver to call later with its
// adapter record: its timer (RequestTimerCall) or the routines of
// CallDisableInterrupts and CallEnableInterrupts. The hosted services wrap
// the routine's address; the image runner hands one that enters the image.
using MiniportCallback = std::function<void(PVOID extension)>;
// The address such a routine has in a hosted miniport.
using HwCallbackRoutine = VOID(ORVANE_STDCALL*)(PVOID HwDeviceExtension);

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

// One miniport routine call as measured: what it stalled in all and its
// longest stretch with interrupts masked.
struct CallFigures {
    std::string routine;
    uint64_t stallTotalUs = 0;
    uint64_t longestMaskedNs = 0;
};

class PortDriver {
public:
    // How often HwFindAdapter is called while it sets Again.
    static constexpr int kMaximumFindAdapterCalls = 8;
    // How often a request completed SRB_STATUS_BUSY is handed out again, and
    // after how long each time (the port driver's timer tick).
    static constexpr int kBusyRetries = 20;
    static constexpr uint64_t kBusyRetryDelayNs = 1'000'000'000;
    // Timer and interrupt callbacks made in one port driver operation, at
    // most: a miniport that asks for them without end is cut off.
    static constexpr int kMaximumCallbacksPerOperation = 100'000;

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
    // The byte HwFindAdapter left behind Again (at its last call); 0xFF if
    // it wrote nothing.
    uint8_t AgainValue() const { return again_; }
    // HwFindAdapter's result at each call: it is called again while it
    // finds an adapter and sets Again, up to kMaximumFindAdapterCalls. The
    // first adapter found is the one this port driver serves; one found
    // later is reported, never started.
    const std::vector<ULONG>& FindAdapterCalls() const { return findAdapterCalls_; }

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
    // The last miniport routine call, measured (the per-routine maxima are
    // in Contract().Figures()).
    const CallFigures& LastCall() const { return lastCall_; }
    // The most any one call stalled and its longest masked stretch, over the
    // calls since the last take (routine left empty); the window starts
    // again.
    CallFigures TakeLongestCalls();

    // On a machine with a clock, how long HwFindAdapter took (the probe), in
    // the machine's time.
    std::optional<uint64_t> FindAdapterNanoseconds() const { return findAdapterNs_; }

    // ---- Services, reached from the ScsiPort* entry points -----------------
    static PortDriver* Current() { return current_; }

    ULONG ServiceInitialize(PVOID argument1, PVOID argument2, const void* registration,
                            PVOID hwContext);
    PVOID ServiceGetLogicalUnit(PVOID extension, UCHAR pathId, UCHAR targetId, UCHAR lun);
    // srb: RequestComplete's argument; nullptr for the other types.
    void ServiceNotification(SCSI_NOTIFICATION_TYPE type, PVOID extension,
                             PSCSI_REQUEST_BLOCK srb);
    // RequestTimerCall (routine, microseconds; 0 cancels the timer),
    // CallDisableInterrupts and CallEnableInterrupts (routine); a null
    // routine is refused.
    void ServiceCallbackNotification(SCSI_NOTIFICATION_TYPE type, PVOID extension,
                                     MiniportCallback routine, ULONG timerMicroseconds);
    void ServiceCompleteRequest(PVOID extension, UCHAR pathId, UCHAR targetId, UCHAR lun,
                                UCHAR srbStatus);
    void ServiceLogError(PVOID extension, PSCSI_REQUEST_BLOCK srb, UCHAR pathId, UCHAR targetId,
                         UCHAR lun, ULONG errorCode, ULONG uniqueId);
    // A wait stalls after every poll: kept in the header, the contract's
    // bound checked with no call unless it is broken.
    void ServiceStall(ULONG microseconds) {
        if (microseconds >= kMaximumStallMicroseconds) [[unlikely]] StallTooLong(microseconds);
        stalledMicroseconds_ += microseconds;
        callStallUs_ += microseconds;
        stalls_.Add(microseconds);
        machine_.Stall(microseconds);
    }
    void ServiceFlushDma(PVOID extension);

private:
    // A notification as the miniport made it. ScsiPortCompleteRequest makes
    // one RequestComplete for each request it completed, marked as its.
    struct PendingNotification {
        SCSI_NOTIFICATION_TYPE type = RequestComplete;
        PSCSI_REQUEST_BLOCK srb = nullptr;  // RequestComplete
        bool completeRequest = false;       // from a ScsiPortCompleteRequest
        UCHAR completeStatus = 0;           // ... with this status
        SCSI_REQUEST_BLOCK snapshot{};      // RequestComplete: the SRB as handed back
        MiniportCallback callback;          // the routine of a callback or the timer
        ULONG timerMicroseconds = 0;        // RequestTimerCall: 0 cancels
        uint64_t timerDueNs = 0;
    };
    // The timer the miniport asked for.
    struct Timer {
        MiniportCallback routine;
        uint64_t dueNs = 0;
    };
    // A request whose sense data the port driver fetches itself.
    struct OwedSense {
        Request* original = nullptr;
        // Before the request: a sense request still held gives its data
        // back into the buffer as it goes.
        std::vector<uint8_t> buffer;
        Request sense;
        bool started = false;
        bool done = false;
    };

    bool OwnAdapterRecord(PVOID extension, const char* service);
    NTSTATUS FindAndInitialize(PVOID hwContext);
    // One HwFindAdapter call on that adapter record and configuration.
    ULONG FindAdapter(std::vector<uint8_t>& record, ConfigurationRecord& configuration,
                      PVOID hwContext);
    // Further calls while it finds adapters and sets Again.
    void FindLaterAdapters(PVOID hwContext);
    template <class Routine>
    auto CallMiniport(const char* name, Routine&& routine);
    void ProcessNotifications(const char* call);
    // The request is the port driver's again: a busy one goes back in the
    // queue, one that ended CHECK CONDITION may owe its sense data, the
    // rest go back to their owners.
    void TakeBack(Request& request, bool fromCompleteRequest, const char* call);
    void CompleteHeld(Request& request, bool fromCompleteRequest, const char* call);
    // The callbacks the last routine asked for, each a miniport call.
    void RunCallbacks();
    // Counts a callback against the operation's bound; false once past it.
    bool CountCallback(const char* name);
    // False once the operation's callbacks are used up.
    bool FireTimer();
    uint64_t Now() const;
    // Virtual time passes with no miniport routine running.
    void IdleUntil(uint64_t ns);
    void RunDueTimer();
    // After HwStartIo: waits for the request as the system's port driver
    // would (the timer may finish it), and recovers once it outlived its
    // time-out.
    void AwaitCompletion(Request& request);
    void RecoverFromTimeOut(Request& request, bool completed);
    // The port driver's own REQUEST SENSE for the first owed sense not
    // started; false if there is none.
    bool StartOwedSense();
    void SenseFetched(Request& sense);
    void FailOwedSense();
    bool IsSenseRequest(const Request& request) const;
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
    std::vector<ULONG> findAdapterCalls_;
    uint8_t again_ = 0xFF;
    // Adapter records of adapters found after the first: kept, never started.
    std::vector<std::vector<uint8_t>> laterAdapters_;

    // One miniport call at a time; notifications wait for its return.
    const char* inCall_ = nullptr;
    std::vector<PendingNotification> pending_;
    std::vector<std::pair<const char*, MiniportCallback>> callbacks_;
    int callbacksThisOperation_ = 0;
    bool runningCallbacks_ = false;
    bool nextRequestAllowed_ = true;
    RequestQueue requests_{*this};
    std::optional<Timer> timer_;
    std::vector<std::unique_ptr<OwedSense>> owedSense_;

    std::vector<ErrorLogEntry> errorLog_;
    ContractReport contract_;
    std::vector<Notification> notifications_;
    std::vector<ScanEntry> scan_;
    uint64_t flushDmaCount_ = 0;
    uint64_t stalledMicroseconds_ = 0;
    uint64_t callStallUs_ = 0;
    CallFigures lastCall_;
    CallFigures window_;
    StallCounts stalls_;
    std::optional<uint64_t> findAdapterNs_;
};

}  // namespace orvane::host
