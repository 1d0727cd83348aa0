// One request as the class side hands it to the port driver: an SRB that
// stays at one address while the port driver holds it.
//
// The miniport sees only &srb. The port driver tracks the request from
// Submit until it is completed; destroying a request it still holds makes
// the port driver forget it (it is dropped from the queue), so no pointer to
// a dead SRB is ever handed to the miniport.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "host/data_check.h"
#include "platform/scsi_port_interface.h"

namespace orvane::host {

class PortDriver;

enum class RequestState {
    Idle,        // never submitted, or taken back by the port driver's caller
    Queued,      // held by the port driver, waiting for the miniport's NextRequest
    InMiniport,  // handed to HwStartIo and not completed yet
    Completed,   // handed back: SrbStatus is final
};

class Request {
public:
    Request() = default;
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    ~Request();

    SCSI_REQUEST_BLOCK srb{};

    RequestState State() const { return state_; }

private:
    friend class PortDriver;
    friend class RequestQueue;
    PortDriver* holder_ = nullptr;
    RequestState state_ = RequestState::Idle;
    // While the miniport has the request: the port driver's copy of the
    // buffer it works on, and what the caller handed in.
    std::unique_ptr<HeldBuffer> held_;
    PVOID callerBuffer_ = nullptr;
    RequestedData asked_;
    bool checkData_ = false;
    // The port driver's time-out and retries of it.
    std::optional<uint64_t> deadlineNs_;  // handed out at, plus TimeOutValue
    uint64_t handedOutNs_ = 0;
    uint64_t notBeforeNs_ = 0;            // a busy request waits for the next tick
    int busyRetries_ = 0;
    // A completion of it was asked for in the routine running; it is no
    // longer the miniport's to complete.
    bool completing_ = false;
};

}  // namespace orvane::host
