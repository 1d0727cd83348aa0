// The requests the port driver holds, in the order they were submitted, and
// where each one is: queued, given to the miniport, or handed back during the
// operation still running (with its SRB as it was then, so a later change is
// caught).
//
// A request's state lives in the request alone; the queue keeps one list of
// the requests it holds and reads their state from them. Because requests
// start in submission order, the ones given to the miniport always come
// before the ones still queued.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "host/request.h"
#include "platform/scsi_port_interface.h"

namespace orvane::host {

class PortDriver;

class RequestQueue {
public:
    // A request handed back whose SRB changed since: its contents then.
    struct ChangedAfterCompletion {
        Request* request = nullptr;
        SCSI_REQUEST_BLOCK contents{};
    };

    explicit RequestQueue(PortDriver& holder) : holder_(holder) {}
    RequestQueue(const RequestQueue&) = delete;
    RequestQueue& operator=(const RequestQueue&) = delete;
    // The requests still held no longer name this port driver.
    ~RequestQueue();

    // Holds the request, queued behind the others.
    void Add(Request& request);
    // Holds the request, queued ahead of the others (the port driver's own
    // REQUEST SENSE goes before anything else for the unit).
    void AddFront(Request& request);
    bool AnyQueued() const;
    // The request StartNext would give out; null if none is queued.
    Request* FirstQueued() const;
    // The oldest queued request, now given to the miniport.
    Request& StartNext();
    // The request is handed back: Completed, with its SRB as it is now.
    void Complete(Request& request);
    // The port driver itself changed a request it has handed back (the
    // sense data it fetched): that is its SRB as handed back from now on.
    void Amend(Request& request);
    // Lets go of the request, whatever its state (it keeps that state).
    void Remove(Request& request);

    // The queued or started request with that SRB; null if none.
    Request* Held(const SCSI_REQUEST_BLOCK* srb) const;
    // The first request given to the miniport and not completed; null if none.
    Request* InMiniport() const;
    // The queued and started requests the predicate picks, started ones first.
    std::vector<Request*> HeldWhere(const std::function<bool(const Request&)>& picks) const;
    // Whether that SRB was handed back recently and not submitted since.
    bool CompletedBefore(const SCSI_REQUEST_BLOCK* srb) const;

    // The requests handed back whose SRB changed since the last look; each
    // change is reported once.
    std::vector<ChangedAfterCompletion> ChangedSinceCompletion();
    // The operation is over: the requests handed back go back to their
    // owners.
    void ReleaseCompleted();

private:
    struct Entry {
        Request* request = nullptr;
        SCSI_REQUEST_BLOCK contents{};  // Completed: the SRB as handed back
    };

    void Retire(const SCSI_REQUEST_BLOCK* srb);
    void Unretire(const SCSI_REQUEST_BLOCK* srb);

    PortDriver& holder_;
    std::vector<Entry> entries_;
    // Completed SRBs remembered to tell a second completion from a stray one.
    std::vector<const SCSI_REQUEST_BLOCK*> retired_;
};

}  // namespace orvane::host
