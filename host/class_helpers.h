// What a class driver does with the port driver, for the tools and tests:
// build a CDB with a time-out and a sense buffer, submit it, take the sense
// data the port driver fetched after CHECK CONDITION, and recover the way
// the system's class drivers do: UNIT ATTENTION reported and the command
// retried once; a time-out answered with a bus reset and one more try; a
// request a bus reset dropped sent again.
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
    std::optional<SenseData> sense;           // after CHECK CONDITION, fetched by the port driver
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
    // The time-out every request carries, in seconds, as a disk class
    // driver sets it.
    static constexpr ULONG kTimeOutSeconds = 10;

    explicit ClassHelpers(PortDriver& port, uint8_t pathId = 0) : port_(port), pathId_(pathId) {}

    // Any CDB, with the sense data after CHECK CONDITION and the class
    // driver's recovery (above).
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
    // senseWanted: the SRB carries a sense buffer for the port driver to
    // fill after CHECK CONDITION; otherwise it asks for no sense.
    CommandResult RunOnce(uint8_t target, uint8_t lun, std::span<const uint8_t> cdb,
                          Transfer data, bool senseWanted);
    uint32_t BlocksPerPiece(uint32_t blockSize) const;

    PortDriver& port_;
    uint8_t pathId_;
};

}  // namespace orvane::host
