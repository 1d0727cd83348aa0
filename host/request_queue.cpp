#include "host/request_queue.h"

#include <algorithm>
#include <cstring>

namespace orvane::host {
namespace {

// How many handed-back SRBs are remembered.
constexpr size_t kRetiredMemory = 256;

bool IsHeld(const Request& request) {
    return request.State() == RequestState::Queued || request.State() == RequestState::InMiniport;
}

}  // namespace

RequestQueue::~RequestQueue() {
    for (Entry& entry : entries_) entry.request->holder_ = nullptr;
}

void RequestQueue::Add(Request& request) {
    request.holder_ = &holder_;
    request.state_ = RequestState::Queued;
    // The address may be remembered from an earlier round; left there, CompletedBefore would
    // answer true for a request that is held again.
    Unretire(&request.srb);
    entries_.push_back(Entry{&request, {}});
}

void RequestQueue::AddFront(Request& request) {
    request.holder_ = &holder_;
    request.state_ = RequestState::Queued;
    Unretire(&request.srb);
    const auto firstQueued = std::find_if(entries_.begin(), entries_.end(), [](const Entry& entry) {
        return entry.request->State() == RequestState::Queued;
    });
    entries_.insert(firstQueued, Entry{&request, {}});
}

bool RequestQueue::AnyQueued() const {
    return std::any_of(entries_.begin(), entries_.end(), [](const Entry& entry) {
        return entry.request->State() == RequestState::Queued;
    });
}

Request* RequestQueue::FirstQueued() const {
    for (const Entry& entry : entries_) {
        if (entry.request->State() == RequestState::Queued) return entry.request;
    }
    return nullptr;
}

// Call it only while AnyQueued() is true: the entry found is used at once.
Request& RequestQueue::StartNext() {
    const auto next = std::find_if(entries_.begin(), entries_.end(), [](const Entry& entry) {
        return entry.request->State() == RequestState::Queued;
    });
    next->request->state_ = RequestState::InMiniport;
    return *next->request;
}

void RequestQueue::Complete(Request& request) {
    // Handed-back requests go to the end, so that they are looked at in the
    // order they were handed back.
    const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& e) { return e.request == &request; });
    // With A, B, C held and B handed back, the list becomes A, C, B; from here on back() is this
    // request's entry. The request must be in the list.
    std::rotate(entry, entry + 1, entries_.end());
    request.state_ = RequestState::Completed;
    // Copied byte for byte because ChangedSinceCompletion compares with memcmp, padding included.
    std::memcpy(&entries_.back().contents, &request.srb, sizeof entries_.back().contents);
    Retire(&request.srb);
}

void RequestQueue::Amend(Request& request) {
    for (Entry& entry : entries_) {
        if (entry.request == &request) std::memcpy(&entry.contents, &request.srb, sizeof entry.contents);
    }
}

void RequestQueue::Remove(Request& request) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.request == &request; }),
                   entries_.end());
    request.holder_ = nullptr;
}

// Matches by address and passes over Completed entries, so a second completion of the same SRB
// finds nothing here.
Request* RequestQueue::Held(const SCSI_REQUEST_BLOCK* srb) const {
    for (const Entry& entry : entries_) {
        if (&entry.request->srb == srb && IsHeld(*entry.request)) return entry.request;
    }
    return nullptr;
}

Request* RequestQueue::InMiniport() const {
    for (const Entry& entry : entries_) {
        if (entry.request->State() == RequestState::InMiniport) return entry.request;
    }
    return nullptr;
}

std::vector<Request*> RequestQueue::HeldWhere(
    const std::function<bool(const Request&)>& picks) const {
    std::vector<Request*> picked;
    for (const Entry& entry : entries_) {
        if (IsHeld(*entry.request) && picks(*entry.request)) picked.push_back(entry.request);
    }
    return picked;
}

// The remembered addresses are compared and never followed, so the SRB itself may be gone by now.
bool RequestQueue::CompletedBefore(const SCSI_REQUEST_BLOCK* srb) const {
    return std::find(retired_.begin(), retired_.end(), srb) != retired_.end();
}

std::vector<RequestQueue::ChangedAfterCompletion> RequestQueue::ChangedSinceCompletion() {
    std::vector<ChangedAfterCompletion> changed;
    for (Entry& entry : entries_) {
        if (entry.request->State() != RequestState::Completed) continue;
        if (std::memcmp(&entry.request->srb, &entry.contents, sizeof entry.contents) == 0) continue;
        // The old contents go into the report before the copy is refreshed, so the next call
        // measures from the SRB as it is now.
        changed.push_back(ChangedAfterCompletion{entry.request, entry.contents});
        std::memcpy(&entry.contents, &entry.request->srb, sizeof entry.contents);
    }
    return changed;
}

void RequestQueue::ReleaseCompleted() {
    // The holders are cleared first, because remove_if overwrites the entries that are to go.
    for (Entry& entry : entries_) {
        if (entry.request->State() == RequestState::Completed) entry.request->holder_ = nullptr;
    }
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [](const Entry& e) { return !IsHeld(*e.request); }),
                   entries_.end());
}

void RequestQueue::Retire(const SCSI_REQUEST_BLOCK* srb) {
    // Dropping an older mention keeps an address in the list once, at its newest place, so the
    // limit counts different SRBs and the oldest goes first.
    Unretire(srb);
    retired_.push_back(srb);
    if (retired_.size() > kRetiredMemory) retired_.erase(retired_.begin());
}

void RequestQueue::Unretire(const SCSI_REQUEST_BLOCK* srb) {
    retired_.erase(std::remove(retired_.begin(), retired_.end(), srb), retired_.end());
}

}  // namespace orvane::host
