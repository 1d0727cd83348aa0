// What a class driver does with the port driver, for the tools and tests:
// build a CDB, submit it, fetch the sense data after CHECK CONDITION, and
// meet UNIT ATTENTION the way the system's class drivers do (report it and
// retry the command once).
//
// Arguments the SCSI layer cannot carry (a CDB longer than 16 bytes, a
// target or LUN above 7, a transfer past what one READ(10) can address) are
// refused with std::invalid_argument before anything is submitted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/bus_scan.h"
#include "host/port_driver.h"
#include "host/sense.h"
#include "host/status_names.h"

namespace orvane::host {

struct CommandResult {
    uint8_t srbStatus = SRB_STATUS_PENDING;
    uint8_t scsiStatus = 0;
    uint32_t bytes = 0;                       // data moved, as the miniport reported it
    std::optional<SenseData> sense;           // after CHECK CONDITION, from REQUEST SENSE
    std::optional<SenseData> unitAttention;   // a UNIT ATTENTION met and retried past
    bool Ok() const { return srbStatus == SRB_STATUS_SUCCESS; }
    // The first `bytes` of the buffer are what the device sent: a success,
    // or a transfer that ended short or long (DATA_OVERRUN). An answer
    // shorter than asked (INQUIRY, REQUEST SENSE) is still an answer.
    bool Delivered() const { return Ok() || srbStatus == SRB_STATUS_DATA_OVERRUN; }
};

// Which way the data of a command goes, and where.
class Transfer {
public:
    static Transfer None() { return {}; }
    static Transfer In(std::span<uint8_t> buffer) { return Transfer{buffer, {}}; }
    static Transfer Out(std::span<const uint8_t> buffer) { return Transfer{{}, buffer}; }

    std::span<uint8_t> in;
    std::span<const uint8_t> out;

private:
    Transfer() = default;
    Transfer(std::span<uint8_t> i, std::span<const uint8_t> o) : in(i), out(o) {}
};

struct InquiryResult {
    CommandResult command;
    InquiryData data;
};

struct CapacityResult {
    CommandResult command;
    uint32_t lastLba = 0;
    uint32_t blockLength = 0;
    uint64_t Blocks() const { return uint64_t{lastLba} + 1; }
};

struct ReadResult {
    CommandResult command;
    std::vector<uint8_t> data;  // what was read, up to the first failing piece
};

struct SenseResult {
    CommandResult command;
    SenseData sense;
};

class ClassHelpers {
public:
    explicit ClassHelpers(PortDriver& port, uint8_t pathId = 0) : port_(port), pathId_(pathId) {}

    // Any CDB, with REQUEST SENSE after CHECK CONDITION and one retry after
    // UNIT ATTENTION.
    CommandResult ExecuteCdb(uint8_t target, uint8_t lun, std::span<const uint8_t> cdb,
                             Transfer data);

    InquiryResult Inquiry(uint8_t target, uint8_t lun = 0);
    CapacityResult ReadCapacity(uint8_t target, uint8_t lun = 0);
    // READ(10)/WRITE(10), split into pieces no larger than the adapter's
    // MaximumTransferLength, as a class driver splits them.
    ReadResult Read(uint8_t target, uint32_t lba, uint32_t count, uint32_t blockSize,
                    uint8_t lun = 0);
    CommandResult Write(uint8_t target, uint32_t lba, std::span<const uint8_t> data,
                        uint32_t blockSize, uint8_t lun = 0);
    CommandResult TestUnitReady(uint8_t target, uint8_t lun = 0);
    CommandResult StartStopUnit(uint8_t target, bool start, bool loadEject = false,
                                uint8_t lun = 0);
    // A plain REQUEST SENSE (no retry, no sense of its own).
    SenseResult RequestSense(uint8_t target, uint8_t lun = 0);
    // Submits an SRB_FUNCTION_RESET_BUS request; returns its SrbStatus.
    uint8_t ResetBus();

private:
    // One SRB through the port driver, taken back if it could not complete.
    CommandResult RunOnce(uint8_t target, uint8_t lun, std::span<const uint8_t> cdb,
                          Transfer data);
    uint32_t BlocksPerPiece(uint32_t blockSize) const;

    PortDriver& port_;
    uint8_t pathId_;
};

}  // namespace orvane::host
