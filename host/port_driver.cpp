#include "host/port_driver.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "host/autosense.h"
#include "host/status_names.h"

namespace orvane::host {
namespace {

// ScsiPortCompleteRequest's wildcards: every bus, target or unit.
constexpr UCHAR kAllBuses = 0xFF;
constexpr UCHAR kAllTargets = 0xFF;
constexpr UCHAR kAllUnits = 0xFF;
constexpr uint64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr uint64_t kNanosecondsPerMicrosecond = 1'000;
constexpr UCHAR kUnitsPerTarget = 8;
constexpr UCHAR kTargetsPerBus = 8;

// Stand-ins for the driver object and registry path DriverEntry receives;
// the miniport only passes them on.
PVOID const kDriverObject = reinterpret_cast<PVOID>(uintptr_t{0xD0B1EC70});
PVOID const kRegistryPath = reinterpret_cast<PVOID>(uintptr_t{0x0E615700});

// The status value proper is checked: the auto-sense and queue-frozen flags
// may stand above it.
bool ValidCompletionStatus(UCHAR status) {
    switch (SrbStatusValue(status)) {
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
        case kSrbStatusInternalError:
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
    // The port driver's own sense requests go first, while the list they
    // are looked up in is whole.
    std::vector<std::unique_ptr<OwedSense>> owed = std::move(owedSense_);
    owedSense_.clear();
    owed.clear();
    // The requests still held let go of this port driver with the queue.
    for (Request* request : requests_.HeldWhere([](const Request& r) {
             return r.State() == RequestState::InMiniport;
         })) {
        ReturnBuffer(*request);
    }
    hosted::InstallPortTrap(previousTrap_);
    hosted::AttachPortBus(previousBus_);
    current_ = previousCurrent_;
}


NTSTATUS PortDriver::Load(DriverEntryRoutine entry) {
    if (entry == nullptr) throw std::invalid_argument("no DriverEntry to call");
    if (loaded_) throw std::logic_error("the port driver loads one miniport, once");
    loaded_ = true;
    loading_ = true;
    callbacksThisOperation_ = 0;
    const NTSTATUS status = entry(kDriverObject, kRegistryPath);
    loading_ = false;
    driverEntryStatus_ = status;
    if (ready_) scan_ = ScanBus(*this, InitiatorId());
    return status;
}

// ---- Miniport calls ----------------------------------------------------------

template <class Routine>
auto PortDriver::CallMiniport(const char* name, Routine&& routine) {
    if (inCall_ != nullptr) {
        throw std::logic_error(fmt::format("{} called while {} runs", name, inCall_));
    }
    inCall_ = name;
    callStallUs_ = 0;
    // The masked-stretch figure of this call alone.
    (void)machine_.TakeLongestMaskedNs();
    auto result = routine();
    inCall_ = nullptr;
    lastCall_ = CallFigures{name, callStallUs_, machine_.TakeLongestMaskedNs()};
    contract_.RecordCall(lastCall_.routine, lastCall_.stallTotalUs, lastCall_.longestMaskedNs);
    window_.stallTotalUs = std::max(window_.stallTotalUs, lastCall_.stallTotalUs);
    window_.longestMaskedNs = std::max(window_.longestMaskedNs, lastCall_.longestMaskedNs);
    ProcessNotifications(name);
    CheckSnapshots(name);
    RunCallbacks();
    return result;
}

CallFigures PortDriver::TakeLongestCalls() {
    CallFigures taken = window_;
    window_ = {};
    return taken;
}

void PortDriver::RunCallbacks() {
    // A callback's own callbacks wait for this loop, so a chain of them never
    // nests calls.
    if (runningCallbacks_) return;
    runningCallbacks_ = true;
    while (!callbacks_.empty()) {
        const char* name = callbacks_.front().first;
        MiniportCallback routine = std::move(callbacks_.front().second);
        callbacks_.erase(callbacks_.begin());
        if (!CountCallback(name)) {
            callbacks_.clear();
            break;
        }
        CallMiniport(name, [&] {
            routine(adapter_.data());
            return 0;
        });
    }
    runningCallbacks_ = false;
}

bool PortDriver::CountCallback(const char* name) {
    if (callbacksThisOperation_ < kMaximumCallbacksPerOperation) {
        ++callbacksThisOperation_;
        return true;
    }
    if (callbacksThisOperation_ == kMaximumCallbacksPerOperation) {
        ++callbacksThisOperation_;
        contract_.Record(Violation::BadNotification, name, SrbInMiniport(),
                         fmt::format("more than {} timer and interrupt callbacks asked for in one "
                                     "operation: no more are made",
                                     kMaximumCallbacksPerOperation));
    }
    return false;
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
    adapter_.assign(r.deviceExtensionSize, 0);
    // At least one entry, so that a miniport writing the first range of an
    // empty list still writes memory of ours; the count says what it got.
    accessRanges_.assign(std::max<ULONG>(r.numberOfAccessRanges, 1), ACCESS_RANGE{});
    configuration_ = std::make_unique<ConfigurationRecord>();
    PrefillConfiguration(*configuration_, r, accessRanges_.data());

    const uint64_t findStart = Now();
    const ULONG found = FindAdapter(adapter_, *configuration_, hwContext);
    findAdapterResult_ = found;
    if (machine_.NowNs()) findAdapterNs_ = Now() - findStart;
    // Whatever kept the adapter from being found, the system is told there is
    // no device for this driver.
    if (found != SP_RETURN_FOUND) return STATUS_DEVICE_DOES_NOT_EXIST;

    for (std::string& problem : CheckReportedConfiguration(*configuration_, r, accessRanges_.data())) {
        contract_.Record(Violation::BadConfiguration, "HwFindAdapter", nullptr, std::move(problem));
    }
    claimed_.Claim(ClaimedRangesOf(accessRanges_.data(), r.numberOfAccessRanges));
    FindLaterAdapters(hwContext);

    const BOOLEAN initialized =
        CallMiniport("HwInitialize", [&] { return r.hwInitialize(adapter_.data()); });
    if (!initialized) return kStatusAdapterHardwareError;
    ready_ = true;
    return STATUS_SUCCESS;
}

ULONG PortDriver::FindAdapter(std::vector<uint8_t>& record, ConfigurationRecord& configuration,
                              PVOID hwContext) {
    const MiniportRegistration& r = *registration_;
    PCHAR argumentString = options_ ? options_->data() : nullptr;
    again_ = 0xFF;
    const ULONG found = CallMiniport("HwFindAdapter", [&] {
        return r.hwFindAdapter(record.data(), hwContext, nullptr, argumentString, &configuration,
                               &again_);
    });
    findAdapterCalls_.push_back(found);
    if (found > SP_RETURN_BAD_CONFIG) {
        contract_.Record(Violation::BadFindAdapterResult, "HwFindAdapter", nullptr,
                         fmt::format("returned {}, no SP_RETURN_* value", found));
    }
    return found;
}

void PortDriver::FindLaterAdapters(PVOID hwContext) {
    // The system calls HwFindAdapter again, with a new adapter record and
    // configuration, for as long as it finds an adapter and says there may
    // be another (0xFF: it wrote nothing).
    const MiniportRegistration& r = *registration_;
    auto mayFindAnother = [this] { return again_ != FALSE && again_ != 0xFF; };
    while (mayFindAnother() &&
           findAdapterCalls_.size() < static_cast<size_t>(kMaximumFindAdapterCalls)) {
        std::vector<uint8_t> record(r.deviceExtensionSize, 0);
        std::vector<ACCESS_RANGE> ranges(std::max<ULONG>(r.numberOfAccessRanges, 1), ACCESS_RANGE{});
        ConfigurationRecord configuration;
        PrefillConfiguration(configuration, r, ranges.data());
        if (FindAdapter(record, configuration, hwContext) != SP_RETURN_FOUND) break;
        laterAdapters_.push_back(std::move(record));
    }
}

void PortDriver::ProcessNotifications(const char* call) {
    std::vector<PendingNotification> pending;
    pending.swap(pending_);
    for (PendingNotification& n : pending) {
        switch (n.type) {
            case RequestComplete: {
                Request* request = requests_.Held(n.srb);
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
                if (!SameContents(request->srb, n.snapshot)) {
                    contract_.Record(Violation::TouchedAfterCompletion, call, n.srb,
                                     fmt::format("changed between {} and the return (SrbStatus "
                                                 "{:#04x} then, {:#04x} now)",
                                                 n.completeRequest ? "ScsiPortCompleteRequest"
                                                                   : "RequestComplete",
                                                 n.snapshot.SrbStatus, request->srb.SrbStatus));
                }
                if (n.completeRequest) {
                    // The port driver's completion: the status it was asked
                    // for, whatever the miniport wrote since.
                    request->srb.SrbStatus = n.completeStatus;
                } else if (request->srb.SrbStatus == SRB_STATUS_PENDING ||
                           !ValidCompletionStatus(request->srb.SrbStatus)) {
                    contract_.Record(Violation::CompletedWithBadStatus, call, n.srb,
                                     fmt::format("SrbStatus {:#04x}", request->srb.SrbStatus));
                }
                TakeBack(*request, n.completeRequest, call);
                break;
            }
            case NextRequest:
                nextRequestAllowed_ = true;
                notifications_.push_back(Notification{NextRequest, nullptr, 0, false, call});
                break;
            case CallDisableInterrupts:
                callbacks_.emplace_back("HwScsiDisableInterruptsCallback", std::move(n.callback));
                notifications_.push_back(Notification{n.type, nullptr, 0, false, call});
                break;
            case CallEnableInterrupts:
                callbacks_.emplace_back("HwScsiEnableInterruptsCallback", std::move(n.callback));
                notifications_.push_back(Notification{n.type, nullptr, 0, false, call});
                break;
            case RequestTimerCall:
                // One timer per adapter: a new request replaces the old, 0 cancels it.
                if (n.timerMicroseconds == 0) {
                    timer_.reset();
                } else {
                    timer_ = Timer{std::move(n.callback), n.timerDueNs};
                }
                notifications_.push_back(Notification{n.type, nullptr, 0, false, call});
                break;
            default:
                notifications_.push_back(Notification{n.type, nullptr, 0, false, call});
                break;
        }
    }
}

void PortDriver::TakeBack(Request& request, bool fromCompleteRequest, const char* call) {
    request.completing_ = false;
    const UCHAR status = SrbStatusValue(request.srb.SrbStatus);
    if (status == SRB_STATUS_BUSY && request.busyRetries_ < kBusyRetries && !IsSenseRequest(request)) {
        // The miniport cannot take it now: it is handed out again at the
        // next tick, from the start, as the system's port driver does.
        ++request.busyRetries_;
        request.checkData_ = false;
        ReturnBuffer(request);
        request.state_ = RequestState::Queued;
        request.notBeforeNs_ = Now() + kBusyRetryDelayNs;
        notifications_.push_back(Notification{RequestComplete, &request.srb, request.srb.SrbStatus,
                                              fromCompleteRequest, call});
        request.srb.SrbStatus = SRB_STATUS_PENDING;
        return;
    }
    CompleteHeld(request, fromCompleteRequest, call);
    if (IsSenseRequest(request)) {
        SenseFetched(request);
        return;
    }
    // The current configuration record says, as HwFindAdapter left it,
    // whether the miniport fetches sense data itself; the earlier one has
    // only the registration's word for it.
    const bool miniportSenses = registration_->generation == Generation::Current
                                    ? configuration_->current.AutoRequestSense != FALSE
                                    : registration_->autoRequestSense != FALSE;
    if (OwesSense(request.srb, miniportSenses)) {
        auto owed = std::make_unique<OwedSense>();
        owed->original = &request;
        owed->buffer.assign(request.srb.SenseInfoBufferLength, 0);
        owedSense_.push_back(std::move(owed));
    }
}

void PortDriver::CompleteHeld(Request& request, bool fromCompleteRequest, const char* call) {
    request.completing_ = false;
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

// ---- Auto request sense ----------------------------------------------------------

bool PortDriver::IsSenseRequest(const Request& request) const {
    return std::any_of(owedSense_.begin(), owedSense_.end(),
                       [&](const auto& owed) { return &owed->sense == &request; });
}

bool PortDriver::StartOwedSense() {
    for (auto& owed : owedSense_) {
        if (owed->started || owed->done) continue;
        owed->started = true;
        BuildSenseRequest(owed->sense.srb, owed->original->srb, owed->buffer);
        owed->sense.srb.SrbStatus = SRB_STATUS_PENDING;
        // Before anything else queued: the unit's sense is for the command
        // that just ended.
        requests_.AddFront(owed->sense);
        StartNext();
        return true;
    }
    return false;
}

void PortDriver::SenseFetched(Request& sense) {
    for (auto& owed : owedSense_) {
        if (&owed->sense != &sense) continue;
        owed->done = true;
        if (owed->original == nullptr) return;
        ApplySense(owed->original->srb, sense.srb, owed->buffer);
        requests_.Amend(*owed->original);
        for (Notification& n : notifications_) {
            if (n.srb == &owed->original->srb) n.srbStatus = owed->original->srb.SrbStatus;
        }
        return;
    }
}

void PortDriver::FailOwedSense() {
    // The miniport never asked for another request, so the port driver's
    // REQUEST SENSE could not go out.
    for (auto& owed : owedSense_) {
        if (owed->started || owed->done) continue;
        owed->done = true;
        if (owed->original == nullptr) continue;
        owed->original->srb.SrbStatus = SRB_STATUS_REQUEST_SENSE_FAILED;
        requests_.Amend(*owed->original);
    }
}

// ---- Time ------------------------------------------------------------------------

uint64_t PortDriver::Now() const { return machine_.NowNs().value_or(0); }

void PortDriver::IdleUntil(uint64_t ns) {
    const uint64_t now = Now();
    if (machine_.NowNs() && ns > now) machine_.Idle(ns - now);
}

bool PortDriver::FireTimer() {
    if (!timer_ || !CountCallback("HwScsiTimer")) return false;
    // The timer fires once per request for it.
    MiniportCallback routine = std::move(timer_->routine);
    timer_.reset();
    CallMiniport("HwScsiTimer", [&] {
        routine(adapter_.data());
        return 0;
    });
    return true;
}

void PortDriver::RunDueTimer() {
    // Without a clock the timer is due only when the port driver waits.
    while (timer_ && machine_.NowNs() && timer_->dueNs <= Now()) {
        if (!FireTimer()) break;
    }
}

void PortDriver::AwaitCompletion(Request& request) {
    if (request.state_ == RequestState::InMiniport && !timer_) {
        contract_.Record(Violation::NotCompleted, "HwStartIo", &request.srb,
                         "returned without completing it and asked for no timer; nothing here "
                         "would ever complete it later");
    }
    // A miniport that keeps a request past HwStartIo finishes it from its
    // timer; the port driver waits for each timer call, up to the time-out.
    while (request.state_ == RequestState::InMiniport && timer_ &&
           (!request.deadlineNs_ || timer_->dueNs <= *request.deadlineNs_)) {
        IdleUntil(timer_->dueNs);
        if (!FireTimer()) break;
    }
    if (!request.deadlineNs_) return;
    if (request.state_ == RequestState::InMiniport) {
        IdleUntil(*request.deadlineNs_);
        RecoverFromTimeOut(request, false);
    } else if (Now() > *request.deadlineNs_) {
        // The system's timer ran out while the routine still had the
        // request; its reset waits for the routine's return.
        RecoverFromTimeOut(request, true);
    }
}

void PortDriver::RecoverFromTimeOut(Request& request, bool completed) {
    const UCHAR pathId = request.srb.PathId;
    const double seconds = static_cast<double>(Now() - request.handedOutNs_) / kNanosecondsPerSecond;
    contract_.RecordRecovery(
        "HwStartIo", &request.srb,
        fmt::format("the request outlived its time-out of {} s ({} {:.3f} s after it was handed "
                    "out): bus {} reset through HwResetBus, SP_REQUEST_TIMEOUT",
                    request.srb.TimeOutValue, completed ? "completed" : "still outstanding",
                    seconds, pathId));
    request.deadlineNs_.reset();
    CallMiniport("HwResetBus",
                 [&] { return registration_->hwResetBus(adapter_.data(), pathId); });
    // Whatever the reset left outstanding on that bus goes back with the
    // reset's status.
    for (Request* held : requests_.HeldWhere([pathId](const Request& r) {
             return r.State() == RequestState::InMiniport && r.srb.PathId == pathId;
         })) {
        held->checkData_ = false;
        held->srb.SrbStatus = SRB_STATUS_BUS_RESET;
        CompleteHeld(*held, true, "the port driver's time-out recovery");
    }
}

// ---- Requests ------------------------------------------------------------------

RequestState PortDriver::Submit(Request& request) {
    if (request.holder_ != nullptr && request.state_ != RequestState::Completed) {
        throw std::logic_error("request submitted while the port driver still holds it");
    }
    if (request.holder_ != nullptr) request.holder_->Forget(request);
    if (!ready_) {
        // No adapter: the class side hears so at once.
        request.srb.SrbStatus = SRB_STATUS_NO_HBA;
        request.state_ = RequestState::Completed;
        return request.state_;
    }
    request.srb.SrbStatus = SRB_STATUS_PENDING;
    request.busyRetries_ = 0;
    request.notBeforeNs_ = 0;
    requests_.Add(request);
    if (inCall_ != nullptr) return request.state_;

    callbacksThisOperation_ = 0;
    Pump();
    if (request.state_ == RequestState::Queued) {
        contract_.Record(Violation::NextRequestMissing, "HwStartIo", &request.srb,
                         "the miniport has not sent NextRequest since its last request, so this "
                         "one cannot start");
    }
    const RequestState state = request.state_;
    requests_.ReleaseCompleted();
    return state;
}

void PortDriver::Pump() {
    for (;;) {
        RunDueTimer();
        if (!nextRequestAllowed_) break;
        if (StartOwedSense()) continue;
        Request* next = requests_.FirstQueued();
        if (next == nullptr) break;
        IdleUntil(next->notBeforeNs_);
        StartNext();
    }
    FailOwedSense();
    // Taken out first: a sense request let go of tells the port driver,
    // which looks through the list.
    std::vector<std::unique_ptr<OwedSense>> finished;
    for (auto& owed : owedSense_) {
        if (owed->done) finished.push_back(std::move(owed));
    }
    std::erase(owedSense_, nullptr);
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
    request->handedOutNs_ = Now();
    request->deadlineNs_.reset();
    // A request of TimeOutValue 0 is not timed; a class driver always sets one.
    if (machine_.NowNs() && request->srb.TimeOutValue != 0) {
        request->deadlineNs_ =
            request->handedOutNs_ + uint64_t{request->srb.TimeOutValue} * kNanosecondsPerSecond;
    }
    nextRequestAllowed_ = false;
    CallMiniport("HwStartIo",
                 [&] { return registration_->hwStartIo(adapter_.data(), &request->srb); });
    AwaitCompletion(*request);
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
    callbacksThisOperation_ = 0;
    const BOOLEAN result =
        CallMiniport("HwResetBus", [&] { return registration_->hwResetBus(adapter_.data(), pathId); });
    Pump();
    requests_.ReleaseCompleted();
    return result != FALSE;
}

void PortDriver::Forget(Request& request) {
    ReturnBuffer(request);
    request.checkData_ = false;
    request.completing_ = false;
    requests_.Remove(request);
    for (PendingNotification& n : pending_) {
        if (n.srb == &request.srb) n.srb = nullptr;
    }
    for (auto& owed : owedSense_) {
        if (owed->original == &request) owed->original = nullptr;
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
            if (srb != nullptr) {
                CopyContents(n.snapshot, *srb);
                // From now on the request is the port driver's, not the
                // miniport's to complete again or to have completed by a
                // ScsiPortCompleteRequest.
                if (Request* request = requests_.Held(srb)) request->completing_ = true;
            }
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
            contract_.Record(Violation::BadNotification, inCall_, nullptr,
                             fmt::format("type {} without the routine it names",
                                         static_cast<int>(type)));
            return;
        default:
            contract_.Record(Violation::BadNotification, inCall_, srb,
                             fmt::format("type {} is no notification type", static_cast<int>(type)));
            return;
    }
    pending_.push_back(n);
}

void PortDriver::ServiceCallbackNotification(SCSI_NOTIFICATION_TYPE type, PVOID extension,
                                             MiniportCallback routine, ULONG timerMicroseconds) {
    if (!OwnAdapterRecord(extension, "ScsiPortNotification")) return;
    if (inCall_ == nullptr) {
        contract_.Record(Violation::NotificationOutsideCall, "ScsiPortNotification", nullptr,
                         fmt::format("type {} while no miniport routine runs", static_cast<int>(type)));
        return;
    }
    if (type != CallDisableInterrupts && type != CallEnableInterrupts && type != RequestTimerCall) {
        contract_.Record(Violation::BadNotification, inCall_, nullptr,
                         fmt::format("type {} names no routine", static_cast<int>(type)));
        return;
    }
    // Cancelling the timer names no routine it would call.
    const bool cancelsTimer = type == RequestTimerCall && timerMicroseconds == 0;
    if (!routine && !cancelsTimer) {
        contract_.Record(Violation::BadNotification, inCall_, nullptr,
                         fmt::format("type {} with a null routine", static_cast<int>(type)));
        return;
    }
    PendingNotification n;
    n.type = type;
    n.callback = std::move(routine);
    n.timerMicroseconds = timerMicroseconds;
    n.timerDueNs = Now() + uint64_t{timerMicroseconds} * kNanosecondsPerMicrosecond;
    pending_.push_back(std::move(n));
}

void PortDriver::ServiceCompleteRequest(PVOID extension, UCHAR pathId, UCHAR targetId, UCHAR lun,
                                        UCHAR srbStatus) {
    if (!OwnAdapterRecord(extension, "ScsiPortCompleteRequest")) return;
    if (inCall_ == nullptr) {
        contract_.Record(Violation::NotificationOutsideCall, "ScsiPortCompleteRequest", nullptr,
                         "while no miniport routine runs");
        return;
    }
    if (srbStatus == SRB_STATUS_PENDING || !ValidCompletionStatus(srbStatus)) {
        contract_.Record(Violation::CompletedWithBadStatus,
                         fmt::format("{}: ScsiPortCompleteRequest", inCall_), nullptr,
                         fmt::format("status {:#04x}", srbStatus));
        return;
    }
    // Every active request that matches, the one the calling routine is
    // still working on included; queued requests were never the miniport's.
    // The SRB is taken as it is now: what the miniport writes to it after
    // this call, it writes to a request it no longer owns.
    auto matches = [&](const Request& request) {
        const SCSI_REQUEST_BLOCK& srb = request.srb;
        return request.state_ == RequestState::InMiniport && !request.completing_ &&
               (pathId == kAllBuses || srb.PathId == pathId) &&
               (targetId == kAllTargets || srb.TargetId == targetId) &&
               (lun == kAllUnits || srb.Lun == lun);
    };
    for (Request* request : requests_.HeldWhere(matches)) {
        request->completing_ = true;
        PendingNotification n;
        n.type = RequestComplete;
        n.srb = &request->srb;
        n.completeRequest = true;
        n.completeStatus = srbStatus;
        CopyContents(n.snapshot, request->srb);
        pending_.push_back(n);
    }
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
