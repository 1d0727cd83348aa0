// The end-to-end data check, run on every request the port driver hands
// back: the buffer, the length and the status the miniport reported, held
// against what the targets moved on the SCSI bus (the machine's
// DataPhaseRecord).
//
// While the port driver holds a request, the miniport works on the port
// driver's own copy of the buffer (HeldBuffer), as it would on a mapped
// system buffer: guard bytes on both sides show any write past its ends, and
// the caller's buffer still holds what was handed in, so a data-out buffer
// that changed is seen too. At completion the copy goes back to the caller.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/contract_report.h"
#include "platform/hosted/data_phase_record.h"
#include "platform/scsi_port_interface.h"

namespace orvane::host {

class HeldBuffer {
public:
    // Guard bytes on each side, and the value they hold.
    static constexpr size_t kGuardBytes = 64;
    static constexpr uint8_t kGuardValue = 0xA5;

    // Copies `length` bytes of the caller's buffer.
    HeldBuffer(const void* caller, uint32_t length);

    uint8_t* Data() { return storage_.data() + kGuardBytes; }
    std::span<const uint8_t> Contents() const;
    // How many guard bytes no longer hold the guard value.
    size_t GuardsBroken() const;

private:
    std::vector<uint8_t> storage_;
    uint32_t length_;
};

struct DataFinding {
    Violation kind;
    std::string detail;
};

// What one request asked for.
struct RequestedData {
    ULONG flags = 0;                          // SrbFlags as submitted
    std::span<const uint8_t> original;        // the caller's buffer, as handed in
};

// The findings for one completed execute request. `final` is the SRB as the
// miniport handed it back, `held` the buffer it worked on, `bus` what the
// targets moved (nullptr: no bus to compare with, so only the buffer's own
// checks run).
std::vector<DataFinding> CheckRequestData(const SCSI_REQUEST_BLOCK& final,
                                          const RequestedData& asked, const HeldBuffer* held,
                                          const hosted::DataPhaseRecord* bus);

}  // namespace orvane::host
