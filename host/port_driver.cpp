/*
 * Plays the system's port driver for a single miniport: it loads it, finds and initializes its
 * adapter, feeds it requests one at a time and records each breach of the contract it notices.
 * Miniport routines are entered through CallMiniport, which marks the call as running. Services
 * the miniport calls meanwhile only queue their notifications, and these are acted on once the
 * routine has returned. A request goes from Submit through Pump and StartNext to HwStartIo, and
 * CompleteHeld hands it back. The next one starts only after the miniport has sent NextRequest.
 */
#include "host/port_driver.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace orvane::host {
namespace {

// These two act as wildcards in ScsiPortCompleteRequest; the path has none and must match exactly.
constexpr UCHAR kAllTargets = 0xFF;
constexpr UCHAR kAllUnits = 0xFF;
constexpr UCHAR kUnitsPerTarget = 8;
constexpr UCHAR kTargetsPerBus = 8;

// Stand-ins for the driver object and registry path DriverEntry receives;
// the miniport only passes them on.
PVOID const kDriverObject = reinterpret_cast<PVOID>(uintptr_t{0xD0B1EC70});
PVOID const kRegistryPath = reinterpret_cast<PVOID>(uintptr_t{0x0E615700});

// The whole byte is compared with no bits masked off, so a listed status with an extra flag bit
// set does not pass. SRB_STATUS_PENDING is not in the list either.
bool ValidCompletionStatus(UCHAR status) {
    switch (status) {
        case SRB_STATUS_SUCCESS:
        case SRB_STATUS_ABORTED:
        case SRB_STATUS_ABORT_FAILED:
        case SRB_STATUS_ERROR:
        case SRB_STATUS_BUSY:
        case SRB_STATUS_INVALID_REQUEST:
        case SRB_STATUS_INVALID_PATH_ID:
        case SRB_STATUS_NO_DEVICE:
        case SRB_STATUS_TIMEOUT:
        case SRB_STATUS_SELECTION_TIMEOUT:
        case SRB_STATUS_COMMAND_TIMEOUT:
        case SRB_STATUS_MESSAGE_REJECTED:
        case SRB_STATUS_BUS_RESET:
        case SRB_STATUS_PARITY_ERROR:
        case SRB_STATUS_REQUEST_SENSE_FAILED:
        case SRB_STATUS_NO_HBA:
        case SRB_STATUS_DATA_OVERRUN:
        case SRB_STATUS_UNEXPECTED_BUS_FREE:
        case SRB_STATUS_PHASE_SEQUENCE_FAILURE:
        case SRB_STATUS_BAD_SRB_BLOCK_LENGTH:
        case SRB_STATUS_REQUEST_FLUSHED:
        case SRB_STATUS_INVALID_LUN:
        case SRB_STATUS_INVALID_TARGET_ID:
        case SRB_STATUS_BAD_FUNCTION:
        case SRB_STATUS_ERROR_RECOVERY:
            return true;
        default:
            return false;
    }
}

// Compares raw bytes, padding included. Copies meant for this comparison therefore go through
// CopyContents, since a plain struct assignment need not preserve padding and could show a change
// that nobody made.
bool SameContents(const SCSI_REQUEST_BLOCK& a, const SCSI_REQUEST_BLOCK& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void CopyContents(SCSI_REQUEST_BLOCK& to, const SCSI_REQUEST_BLOCK& from) {
    std::memcpy(&to, &from, sizeof to);
}

}  // namespace

// Puts this object in the place of the process-wide port bus, port trap and current port driver,
// keeping the earlier ones for the destructor to put back.
PortDriver::PortDriver(hosted::PortBus& bus, std::optional<std::string> options)
    : machine_(bus),
      claimed_([this](uint16_t port, bool write) {
          contract_.Record(Violation::ClaimedRangeAccess, inCall_ ? inCall_ : "port access",
                           SrbInMiniport(),
                           fmt::format("{} of port {:#x}", write ? "write" : "read", port));
      }),
      previousBus_(hosted::AttachedPortBus()),
      previousCurrent_(current_),
      options_(std::move(options)) {
    // Thrown before anything is installed. The destructor does not run for a constructor that
    // throws, so nothing attached earlier would be undone.
    if (current_ != nullptr) {
        throw std::logic_error("a stand-in port driver is already running in this process");
    }
    current_ = this;
    hosted::AttachPortBus(&machine_);
    previousTrap_ = hosted::InstallPortTrap(&claimed_);
}

PortDriver::~PortDriver() {
    // The requests still held let go of this port driver with the queue.
    for (Request* request : requests_.HeldWhere([](const Request& r) {
             return r.State() == RequestState::InMiniport;
         })) {
        // The SRB still points into the held copy, which is about to be destroyed; this gives it
        // back the caller's pointer and data.
        ReturnBuffer(*request);
    }
    hosted::InstallPortTrap(previousTrap_);
    hosted::AttachPortBus(previousBus_);
    current_ = previousCurrent_;
}


// Drives the whole start-up: DriverEntry registers the miniport, and ServiceInitialize finds and
// initializes the adapter while DriverEntry is still running. loaded_ is set before the call, so a
// failed load cannot be repeated on the same object.
NTSTATUS PortDriver::Load(DriverEntryRoutine entry) {
    if (entry == nullptr) throw std::invalid_argument("no DriverEntry to call");
    if (loaded_) throw std::logic_error("the port driver loads one miniport, once");
    loaded_ = true;
    // ServiceInitialize refuses a registration unless this is set.
    loading_ = true;
    const NTSTATUS status = entry(kDriverObject, kRegistryPath);
    loading_ = false;
    driverEntryStatus_ = status;
    // The scan depends on ready_ and not on the status DriverEntry returned; without an adapter,
    // Submit would answer every request with SRB_STATUS_NO_HBA.
    if (ready_) scan_ = ScanBus(*this, InitiatorId());
    return status;
}

// ---- Miniport calls ----------------------------------------------------------

template <class Routine>
auto PortDriver::CallMiniport(const char* name, Routine&& routine) {
    // Miniport calls do not nest: inCall_ holds a single name, and violations are charged to it.
    if (inCall_ != nullptr) {
        throw std::logic_error(fmt::format("{} called while {} runs", name, inCall_));
    }
    inCall_ = name;
    auto result = routine();
    inCall_ = nullptr;
    // Runs after the routine has returned, so a completion is judged by what the SRB holds at the
    // return. Snapshots are checked last, which also covers requests completed by these very
    // notifications.
    ProcessNotifications(name);
    CheckSnapshots(name);
    return result;
}

// ---- Start-up -----------------------------------------------------------------

ULONG PortDriver::ServiceInitialize(PVOID argument1, PVOID argument2, const void* registration,
                                    PVOID hwContext) {
    (void)argument1;
    (void)argument2;
    // Leaves the reason and the status behind for later queries, and returns the status to the
    // miniport as its result.
    auto refuse = [this](NTSTATUS status, std::string why) {
        registrationProblem_ = std::move(why);
        initializeStatus_ = status;
        return static_cast<ULONG>(status);
    };
    if (!loading_) return refuse(STATUS_INVALID_PARAMETER, "ScsiPortInitialize outside DriverEntry");
    // registration_ stays set even when finding or initializing the adapter fails, so a second
    // attempt is refused after that too. A registration that failed its own check was not stored
    // and may be followed by another.
    if (registration_) {
        return refuse(STATUS_INVALID_PARAMETER, "this port driver keeps one adapter per driver");
    }
    RegistrationCheck check = CheckRegistration(registration);
    if (!check.registration) return refuse(check.status, std::move(check.problem));

    // Clears the reason left by an earlier refused attempt.
    registrationProblem_.clear();
    registration_ = *check.registration;
    generation_ = registration_->generation;
    const NTSTATUS status = FindAndInitialize(hwContext);
    initializeStatus_ = status;
    requests_.ReleaseCompleted();
    return static_cast<ULONG>(status);
}

NTSTATUS PortDriver::FindAndInitialize(PVOID hwContext) {
    const MiniportRegistration& r = *registration_;
    // Zeroed storage for the miniport's adapter record. Its address is what OwnAdapterRecord
    // recognizes later, so the vector must not be resized once the miniport has seen it.
    adapter_.assign(r.deviceExtensionSize, 0);
    // At least one entry, so that a miniport writing the first range of an
    // empty list still writes memory of ours; the count says what it got.
    accessRanges_.assign(std::max<ULONG>(r.numberOfAccessRanges, 1), ACCESS_RANGE{});
    configuration_ = std::make_unique<ConfigurationRecord>();
    PrefillConfiguration(*configuration_, r, accessRanges_.data());

    // Without options the miniport gets a null argument string, not an empty one.
    PCHAR argumentString = options_ ? options_->data() : nullptr;
    const uint64_t findStart = clock_ ? clock_() : 0;
    const ULONG found = CallMiniport("HwFindAdapter", [&] {
        return r.hwFindAdapter(adapter_.data(), hwContext, nullptr, argumentString,
                               configuration_.get(), &again_);
    });
    findAdapterResult_ = found;
    // The measured time includes the handling of notifications, since CallMiniport does that
    // before it returns.
    if (clock_) findAdapterNs_ = clock_() - findStart;
    // SP_RETURN_BAD_CONFIG is the highest of the SP_RETURN_* values, so a result of 4 or more is
    // recorded here and then treated as not found below.
    if (found > SP_RETURN_BAD_CONFIG) {
        contract_.Record(Violation::BadFindAdapterResult, "HwFindAdapter", nullptr,
                         fmt::format("returned {}, no SP_RETURN_* value", found));
    }
    // Whatever kept the adapter from being found, the system is told there is
    // no device for this driver.
    if (found != SP_RETURN_FOUND) return STATUS_DEVICE_DOES_NOT_EXIST;

    // Invalid fields are recorded but do not stop the start-up; HwInitialize still runs.
    for (std::string& problem : CheckReportedConfiguration(*configuration_, r, accessRanges_.data())) {
        contract_.Record(Violation::BadConfiguration, "HwFindAdapter", nullptr, std::move(problem));
    }
    // Claimed only now, after HwFindAdapter has returned, so its probing of the ports is not held
    // against it. From HwInitialize on, access to these ranges is reported.
    claimed_.Claim(ClaimedRangesOf(accessRanges_.data(), r.numberOfAccessRanges));

    const BOOLEAN initialized =
        CallMiniport("HwInitialize", [&] { return r.hwInitialize(adapter_.data()); });
    // ready_ stays false on this path, so later requests are turned away with SRB_STATUS_NO_HBA.
    if (!initialized) return kStatusAdapterHardwareError;
    ready_ = true;
    return STATUS_SUCCESS;
}

// Acts on the queued notifications in the order the miniport sent them, so a second
// RequestComplete for an SRB is judged after the first has taken effect.
void PortDriver::ProcessNotifications(const char* call) {
    std::vector<PendingNotification> pending;
    // Takes the queue out in one step, leaving pending_ empty for the next miniport call.
    pending.swap(pending_);
    for (PendingNotification& n : pending) {
        if (n.completeRequest) {
            if (n.srbStatus == SRB_STATUS_PENDING || !ValidCompletionStatus(n.srbStatus)) {
                contract_.Record(Violation::CompletedWithBadStatus,
                                 fmt::format("{}: ScsiPortCompleteRequest", call), nullptr,
                                 fmt::format("status {:#04x}", n.srbStatus));
                // The notification is dropped and the matching requests stay held. This differs
                // from RequestComplete below, where a bad status is recorded and the request is
                // completed all the same.
                continue;
            }
            // Matches by address alone, without looking at the request's state. Path 0, target 3,
            // unit 0xFF selects the requests for every unit of target 3 on bus 0.
            auto matches = [&n](const Request& request) {
                const SCSI_REQUEST_BLOCK& srb = request.srb;
                return srb.PathId == n.pathId &&
                       (n.targetId == kAllTargets || srb.TargetId == n.targetId) &&
                       (n.lun == kAllUnits || srb.Lun == n.lun);
            };
            for (Request* request : requests_.HeldWhere(matches)) {
                // A status the miniport wrote after asking for the completion
                // (a bus reset request marks itself successful) is final;
                // the others get the status it asked for.
                if (request->srb.SrbStatus == SRB_STATUS_PENDING) {
                    request->srb.SrbStatus = n.srbStatus;
                }
                CompleteHeld(*request, true, call);
            }
            continue;
        }
        switch (n.type) {
            case RequestComplete: {
                Request* request = requests_.Held(n.srb);
                // Being held is not enough: a request still waiting in the queue has not been
                // given to the miniport, so completing it counts as a violation.
                const bool givenOut = request != nullptr && request->state_ == RequestState::InMiniport;
                if (!givenOut) {
                    const bool completedBefore = requests_.CompletedBefore(n.srb);
                    contract_.Record(completedBefore ? Violation::CompletedTwice
                                                     : Violation::CompletedUnknownSrb,
                                     call, n.srb,
                                     completedBefore ? "RequestComplete for an SRB already "
                                                       "handed back"
                                                     : "RequestComplete for an SRB the miniport "
                                                       "does not hold");
                    break;
                }
                // The snapshot was taken when RequestComplete was sent. From that moment the SRB
                // belongs to the port driver, so a later write within the same routine shows up
                // here.
                if (!SameContents(request->srb, n.snapshot)) {
                    contract_.Record(Violation::TouchedAfterCompletion, call, n.srb,
                                     fmt::format("changed between RequestComplete and the return "
                                                 "(SrbStatus {:#04x} then, {:#04x} now)",
                                                 n.snapshot.SrbStatus, request->srb.SrbStatus));
                }
                const UCHAR status = request->srb.SrbStatus;
                if (status == SRB_STATUS_PENDING || !ValidCompletionStatus(status)) {
                    contract_.Record(Violation::CompletedWithBadStatus, call, n.srb,
                                     fmt::format("SrbStatus {:#04x}", status));
                }
                CompleteHeld(*request, false, call);
                break;
            }
            case NextRequest:
                // Only opens the gate. Pump starts the next request once this call has been fully
                // processed, so HwStartIo is not entered from within this loop.
                nextRequestAllowed_ = true;
                notifications_.push_back(Notification{NextRequest, nullptr, 0, false, call});
                break;
            // Among the types ServiceNotification queues, only ResetDetected gets here; it is
            // logged and has no other effect.
            default:
                notifications_.push_back(Notification{n.type, nullptr, 0, false, call});
                break;
        }
    }
}

// The order matters. CheckData needs both the held copy and the untouched caller's buffer, and
// ReturnBuffer ends both. ReturnBuffer in turn comes before Complete, so that restoring DataBuffer
// is not taken for a change made after completion.
void PortDriver::CompleteHeld(Request& request, bool fromCompleteRequest, const char* call) {
    CheckData(request, call);
    ReturnBuffer(request);
    requests_.Complete(request);
    notifications_.push_back(
        Notification{RequestComplete, &request.srb, request.srb.SrbStatus, fromCompleteRequest, call});
}

// Runs after each miniport call and charges a change to the call that has just ended.
void PortDriver::CheckSnapshots(const char* call) {
    for (const RequestQueue::ChangedAfterCompletion& changed : requests_.ChangedSinceCompletion()) {
        contract_.Record(Violation::TouchedAfterCompletion, call, &changed.request->srb,
                         fmt::format("changed after it was handed back (SrbStatus {:#04x} then, "
                                     "{:#04x} now)",
                                     changed.contents.SrbStatus, changed.request->srb.SrbStatus));
    }
}

// ---- Requests ------------------------------------------------------------------

RequestState PortDriver::Submit(Request& request) {
    // A completed request may be submitted again; one that is queued or with the miniport may not,
    // as its SRB is still in use.
    if (request.holder_ != nullptr && request.state_ != RequestState::Completed) {
        throw std::logic_error("request submitted while the port driver still holds it");
    }
    // Removes the request from its former holder, which may be another port driver, so that its
    // reuse is not seen as a change after completion.
    if (request.holder_ != nullptr) request.holder_->Forget(request);
    if (!ready_) {
        // No adapter: the class side hears so at once.
        request.srb.SrbStatus = SRB_STATUS_NO_HBA;
        request.state_ = RequestState::Completed;
        return request.state_;
    }
    request.srb.SrbStatus = SRB_STATUS_PENDING;
    requests_.Add(request);
    // Submitted from inside a miniport call, so it only queues. With the adapter ready, that call
    // is HwStartIo or HwResetBus, and Pump runs after both.
    if (inCall_ != nullptr) return request.state_;

    Pump();
    // The request stays queued after this is recorded; a later Pump can still start it if the
    // miniport sends NextRequest.
    if (request.state_ == RequestState::Queued) {
        contract_.Record(Violation::NextRequestMissing, "HwStartIo", &request.srb,
                         "the miniport has not sent NextRequest since its last request, so this "
                         "one cannot start");
    }
    // Read before the queue releases its completed requests, so the caller gets the state that
    // Pump left.
    const RequestState state = request.state_;
    requests_.ReleaseCompleted();
    return state;
}

// StartNext closes the gate each time, so every further round needs a fresh NextRequest from the
// miniport. The loop ends when none came or the queue is empty.
void PortDriver::Pump() {
    while (nextRequestAllowed_ && requests_.AnyQueued()) StartNext();
}

// Swaps the caller's buffer for a guarded copy and notes what was asked. The flags are saved
// because the miniport may change the SRB before CheckData runs.
void PortDriver::HandOutBuffer(Request& request) {
    SCSI_REQUEST_BLOCK& srb = request.srb;
    // Other functions skip the data check, and the miniport sees their DataBuffer as submitted.
    request.checkData_ = srb.Function == SRB_FUNCTION_EXECUTE_SCSI;
    if (!request.checkData_) return;
    request.asked_ = RequestedData{.flags = srb.SrbFlags, .original = {}};
    // Starts the bus record afresh before HwStartIo, so that what it holds at completion belongs
    // to this request.
    if (hosted::DataPhaseRecord* bus = machine_.DataPhases()) bus->Start();
    // A request with no data direction has no buffer for the miniport.
    const bool movesData = (srb.SrbFlags & SRB_FLAGS_UNSPECIFIED_DIRECTION) != 0;
    // On this return the original span stays empty and there is no held copy, so the check treats
    // the request as asking for zero bytes.
    if (!movesData || srb.DataBuffer == nullptr || srb.DataTransferLength == 0) return;
    request.callerBuffer_ = srb.DataBuffer;
    // A view of the caller's memory, not a copy. It shows the data as handed in only until
    // ReturnBuffer writes over it.
    request.asked_.original = {static_cast<const uint8_t*>(srb.DataBuffer), srb.DataTransferLength};
    request.held_ = std::make_unique<HeldBuffer>(srb.DataBuffer, srb.DataTransferLength);
    srb.DataBuffer = request.held_->Data();
}

// Does nothing without a held copy, so completion, Forget and the destructor may each call it for
// the same request.
void PortDriver::ReturnBuffer(Request& request) {
    if (!request.held_) return;
    const std::span<const uint8_t> contents = request.held_->Contents();
    // Copies the full length fixed at hand-out, whatever length the miniport has since written to
    // the SRB.
    std::copy(contents.begin(), contents.end(), static_cast<uint8_t*>(request.callerBuffer_));
    request.srb.DataBuffer = request.callerBuffer_;
    request.held_.reset();
    request.callerBuffer_ = nullptr;
}

void PortDriver::CheckData(Request& request, const char* call) {
    if (!request.checkData_) return;
    // Cleared so that the check runs once per hand-out.
    request.checkData_ = false;
    for (DataFinding& finding : CheckRequestData(request.srb, request.asked_, request.held_.get(),
                                                 machine_.DataPhases())) {
        contract_.Record(finding.kind, call, &request.srb, std::move(finding.detail));
    }
}

void PortDriver::StartNext() {
    Request* request = &requests_.StartNext();
    HandOutBuffer(*request);
    // Must be closed before the call: NextRequest sent by HwStartIo is processed inside
    // CallMiniport, and closing the gate afterwards would throw it away.
    nextRequestAllowed_ = false;
    CallMiniport("HwStartIo",
                 [&] { return registration_->hwStartIo(adapter_.data(), &request->srb); });
    // Completions were processed within CallMiniport, so a request still with the miniport here
    // was not completed by HwStartIo. Its return value is not used.
    if (request->state_ == RequestState::InMiniport) {
        contract_.Record(Violation::NotCompleted, "HwStartIo", &request->srb,
                         "returned without completing it; nothing here would ever complete it "
                         "later");
    }
}

// Takes back a request that has not completed. The status tells the two cases apart: flushed if
// the miniport had not seen it, timed out if it had. No entry is added to notifications_. Returns
// false for a request held elsewhere or already completed.
bool PortDriver::Withdraw(Request& request) {
    if (request.holder_ != this) return false;
    // Saved before Forget takes the request out of the queue, because the status below depends on
    // it.
    const RequestState state = request.state_;
    if (state != RequestState::Queued && state != RequestState::InMiniport) return false;
    Forget(request);
    request.srb.SrbStatus =
        state == RequestState::Queued ? SRB_STATUS_REQUEST_FLUSHED : SRB_STATUS_TIMEOUT;
    request.state_ = RequestState::Completed;
    return true;
}

bool PortDriver::ResetBus(uint8_t pathId) {
    if (!ready_ || inCall_ != nullptr) return false;
    const BOOLEAN result =
        CallMiniport("HwResetBus", [&] { return registration_->hwResetBus(adapter_.data(), pathId); });
    // The miniport may have sent NextRequest during the reset, so requests waiting for it can
    // start now.
    Pump();
    requests_.ReleaseCompleted();
    return result != FALSE;
}

// Drops a request in whatever state it is: the caller's buffer goes back first and the data check
// is called off.
void PortDriver::Forget(Request& request) {
    ReturnBuffer(request);
    request.checkData_ = false;
    requests_.Remove(request);
    for (PendingNotification& n : pending_) {
        // The SRB may be gone by the time the notification is processed, so its address is removed
        // from the queue.
        if (n.srb == &request.srb) n.srb = nullptr;
    }
}

const SCSI_REQUEST_BLOCK* PortDriver::SrbInMiniport() const {
    const Request* request = requests_.InMiniport();
    return request == nullptr ? nullptr : &request->srb;
}

// ---- Services ------------------------------------------------------------------

bool PortDriver::OwnAdapterRecord(PVOID extension, const char* service) {
    // Before HwFindAdapter is called the record is empty and its data pointer may be null; without
    // the first test a null argument could then pass as the adapter's own.
    if (!adapter_.empty() && extension == adapter_.data()) return true;
    contract_.Record(Violation::ForeignAdapterRecord, inCall_ ? inCall_ : service, nullptr,
                     fmt::format("{} with {}", service, fmt::ptr(extension)));
    return false;
}

// Hands out one zeroed record per path, target and unit, created on first use. The size does not
// change afterwards, so repeated calls return the same address.
PVOID PortDriver::ServiceGetLogicalUnit(PVOID extension, UCHAR pathId, UCHAR targetId, UCHAR lun) {
    if (!OwnAdapterRecord(extension, "ScsiPortGetLogicalUnit")) return nullptr;
    // registration_ can be read here because the adapter record exists only after a registration
    // was accepted. An address out of range yields null and is not recorded as a violation.
    if (pathId >= SCSI_MAXIMUM_BUSES || targetId >= kTargetsPerBus || lun >= kUnitsPerTarget ||
        registration_->specificLuExtensionSize == 0) {
        return nullptr;
    }
    std::vector<uint8_t>& unit = units_[{pathId, targetId, lun}];
    if (unit.empty()) unit.assign(registration_->specificLuExtensionSize, 0);
    return unit.data();
}

// Looks up without creating, so asking about a unit the miniport has not used leaves no record
// behind.
PVOID PortDriver::ExistingLogicalUnit(uint8_t pathId, uint8_t targetId, uint8_t lun) const {
    const auto unit = units_.find({pathId, targetId, lun});
    return unit == units_.end() ? nullptr : const_cast<uint8_t*>(unit->second.data());
}

// Checks and queues a notification; the effect comes in ProcessNotifications after the miniport
// routine returns. Types that are rejected are recorded and not queued.
void PortDriver::ServiceNotification(SCSI_NOTIFICATION_TYPE type, PVOID extension,
                                     PSCSI_REQUEST_BLOCK srb) {
    if (!OwnAdapterRecord(extension, "ScsiPortNotification")) return;
    if (inCall_ == nullptr) {
        contract_.Record(Violation::NotificationOutsideCall, "ScsiPortNotification", srb,
                         fmt::format("type {} while no miniport routine runs", static_cast<int>(type)));
        return;
    }
    PendingNotification n;
    switch (type) {
        case RequestComplete:
            n.type = RequestComplete;
            n.srb = srb;
            // Keeps the SRB's bytes as they are at this moment, to be compared with its contents
            // when the routine returns.
            if (srb != nullptr) CopyContents(n.snapshot, *srb);
            break;
        // One request at a time: the next request of a unit is the next one.
        case NextRequest:
        case NextLuRequest:
            n.type = NextRequest;
            break;
        case ResetDetected:
            n.type = ResetDetected;
            break;
        case CallDisableInterrupts:
        case CallEnableInterrupts:
        case RequestTimerCall:
            // Turned away instead of ignored, because a miniport that waits for such a callback
            // would make no progress.
            contract_.Record(Violation::BadNotification, inCall_, nullptr,
                             fmt::format("type {} needs an interrupt or timer callback, which "
                                         "this port driver never makes",
                                         static_cast<int>(type)));
            return;
        default:
            contract_.Record(Violation::BadNotification, inCall_, srb,
                             fmt::format("type {} is no notification type", static_cast<int>(type)));
            return;
    }
    pending_.push_back(n);
}

// Names an address and a status instead of an SRB. Which requests match is decided after the
// routine returns, so a status the miniport writes into an SRB in the meantime is respected.
void PortDriver::ServiceCompleteRequest(PVOID extension, UCHAR pathId, UCHAR targetId, UCHAR lun,
                                        UCHAR srbStatus) {
    if (!OwnAdapterRecord(extension, "ScsiPortCompleteRequest")) return;
    if (inCall_ == nullptr) {
        contract_.Record(Violation::NotificationOutsideCall, "ScsiPortCompleteRequest", nullptr,
                         "while no miniport routine runs");
        return;
    }
    PendingNotification n;
    n.completeRequest = true;
    n.pathId = pathId;
    n.targetId = targetId;
    n.lun = lun;
    n.srbStatus = srbStatus;
    pending_.push_back(n);
}

void PortDriver::ServiceLogError(PVOID extension, PSCSI_REQUEST_BLOCK srb, UCHAR pathId,
                                 UCHAR targetId, UCHAR lun, ULONG errorCode, ULONG uniqueId) {
    // The result is not used on purpose of flow: an entry with a foreign adapter record is logged
    // as well, next to the recorded violation.
    OwnAdapterRecord(extension, "ScsiPortLogError");
    errorLog_.push_back(ErrorLogEntry{extension, srb, pathId, targetId, lun, errorCode, uniqueId});
}

// Only records; the comparison with the limit is left to the caller.
void PortDriver::StallTooLong(ULONG microseconds) {
    contract_.Record(Violation::StallTooLong, inCall_ ? inCall_ : "ScsiPortStallExecution",
                     SrbInMiniport(), fmt::format("{} us", microseconds));
}

void PortDriver::ServiceFlushDma(PVOID extension) {
    // A flush has no other effect here than this count, and a foreign adapter record is not
    // counted.
    if (OwnAdapterRecord(extension, "ScsiPortFlushDma")) ++flushDmaCount_;
}

void PortDriver::ReportViolation(Violation kind, std::string call, std::string detail) {
    contract_.Record(kind, std::move(call), SrbInMiniport(), std::move(detail));
}

// ---- Configuration -------------------------------------------------------------

const PORT_CONFIGURATION_INFORMATION_CURRENT* PortDriver::CurrentConfiguration() const {
    return configuration_ && generation_ == Generation::Current ? &configuration_->current : nullptr;
}

const PORT_CONFIGURATION_INFORMATION_EARLIER* PortDriver::EarlierConfiguration() const {
    return configuration_ && generation_ == Generation::Earlier ? &configuration_->earlier : nullptr;
}

// Works for both generations, as the earlier fields are the common start of either record. Null
// until the adapter search has begun.
const PORT_CONFIGURATION_INFORMATION_EARLIER* PortDriver::Configuration() const {
    return configuration_ ? &configuration_->earlier : nullptr;
}

uint8_t PortDriver::InitiatorId() const {
    constexpr uint8_t kDefaultInitiatorId = 7;
    // Falls back to 7, the customary initiator ID, until an adapter has been found; before that
    // the field may not have been set by the miniport.
    if (!configuration_ || findAdapterResult_ != SP_RETURN_FOUND) return kDefaultInitiatorId;
    return configuration_->earlier.InitiatorBusId[0];
}

ULONG PortDriver::MaximumTransferLength() const {
    // With no configuration yet, this gives the same value as a field the miniport left unset, so
    // callers have one case to test.
    return configuration_ ? configuration_->earlier.MaximumTransferLength : SP_UNINITIALIZED_VALUE;
}

}  // namespace orvane::host
