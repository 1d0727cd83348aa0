#include "host/class_helpers.h"

#include "host/autosense.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "scsi/byte_order.h"
#include "scsi/opcodes.h"
#include "scsi/request_sense.h"
#include "scsi/sense.h"
#include "scsi/status.h"

namespace orvane::host {
namespace {

constexpr uint8_t kUnitsPerTarget = 8;
constexpr uint8_t kTargetsPerBus = 8;
constexpr uint8_t kInquiryLength = 36;
constexpr uint8_t kCapacityLength = 8;
constexpr uint32_t kMaximumBlocksPerRead10 = 0xFFFF;
// A request that came back dropped by a bus reset is sent again, as a class
// driver retries it, this often at most.
constexpr int kBusResetRetries = 4;

// SCSI-2 targets also take the LUN from bits 7-5 of CDB byte 1.
uint8_t LunBits(uint8_t lun) { return static_cast<uint8_t>(lun << 5); }

// The check must come before the CDB is relied on: LunBits would turn LUN 8 into 0x100, cut to 0,
// and the CDB would name LUN 0.
void CheckAddress(uint8_t target, uint8_t lun) {
    if (target >= kTargetsPerBus || lun >= kUnitsPerTarget) {
        throw std::invalid_argument(fmt::format("target {} LUN {}: both must be 0 to 7", target, lun));
    }
}

std::array<uint8_t, 10> Rw10(uint8_t op, uint8_t lun, uint32_t lba, uint32_t blocks) {
    std::array<uint8_t, 10> cdb{op, LunBits(lun)};
    scsi::WriteBe32(cdb, 2, lba);
    scsi::WriteBe16(cdb, 7, static_cast<uint16_t>(blocks));
    return cdb;
}

void CheckBlocks(uint32_t lba, uint64_t count, uint32_t blockSize) {
    if (blockSize == 0) throw std::invalid_argument("block size 0");
    // The sum is taken in 64 bits so that it cannot wrap. Block 0xFFFFFFFF with count 1 gives
    // exactly 2^32 and passes; count 2 is refused.
    if (uint64_t{lba} + count > uint64_t{std::numeric_limits<uint32_t>::max()} + 1) {
        throw std::invalid_argument(
            fmt::format("blocks {} to {} lie past what READ(10)/WRITE(10) can address", lba,
                        uint64_t{lba} + count - 1));
    }
}

}  // namespace

CommandResult ClassHelpers::RunOnce(uint8_t target, uint8_t lun, std::span<const uint8_t> cdb,
                                    Transfer data, bool senseWanted) {
    // Data going out travels in a copy: the caller's buffer is const, the
    // SRB's is not.
    std::vector<uint8_t> outgoing(data.out.begin(), data.out.end());
    std::array<uint8_t, scsi::kFixedSenseLength> sense{};
    Request request;
    SCSI_REQUEST_BLOCK& srb = request.srb;
    srb.Length = sizeof(SCSI_REQUEST_BLOCK);
    srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
    srb.PathId = pathId_;
    srb.TargetId = target;
    srb.Lun = lun;
    srb.CdbLength = static_cast<UCHAR>(cdb.size());
    std::copy(cdb.begin(), cdb.end(), srb.Cdb);
    srb.TimeOutValue = kTimeOutSeconds;
    // The sense data of a CHECK CONDITION comes back with the request: the
    // port driver fetches it.
    if (senseWanted) {
        srb.SenseInfoBuffer = sense.data();
        srb.SenseInfoBufferLength = scsi::kFixedSenseLength;
    } else {
        srb.SrbFlags |= kSrbFlagsDisableAutosense;
    }
    // The direction travels in the flags, as a class driver sets them.
    if (!data.in.empty()) {
        srb.DataBuffer = data.in.data();
        srb.DataTransferLength = static_cast<ULONG>(data.in.size());
        srb.SrbFlags |= SRB_FLAGS_DATA_IN;
    } else if (!outgoing.empty()) {
        srb.DataBuffer = outgoing.data();
        srb.DataTransferLength = static_cast<ULONG>(outgoing.size());
        srb.SrbFlags |= SRB_FLAGS_DATA_OUT;
    }
    if (port_.Submit(request) != RequestState::Completed) port_.Withdraw(request);

    CommandResult result;
    result.srbStatus = SrbStatusValue(srb.SrbStatus);
    result.scsiStatus = srb.ScsiStatus;
    if ((srb.SrbStatus & kSrbStatusAutoSenseValid) != 0) {
        result.sense = DecodeSense(
            std::span(sense).first(std::min<size_t>(srb.SenseInfoBufferLength, sense.size())));
    }
    // Never more than the buffer holds, whatever a miniport reports.
    const ULONG asked = static_cast<ULONG>(data.in.empty() ? outgoing.size() : data.in.size());
    // The miniport sets DataTransferLength to what really moved when a
    // transfer ends short or with a status; a request that never reached a
    // target moved nothing, whatever the field still holds.
    switch (result.srbStatus) {
    case SRB_STATUS_SUCCESS:
    case SRB_STATUS_DATA_OVERRUN:
        result.bytes = std::min(srb.DataTransferLength, asked);
        break;
    case SRB_STATUS_ERROR:
    case SRB_STATUS_REQUEST_SENSE_FAILED:
        result.bytes = srb.ScsiStatus != scsi::status::kGood ? std::min(srb.DataTransferLength, asked) : 0;
        break;
    default:
        result.bytes = 0;
        break;
    }
    return result;
}

CommandResult ClassHelpers::ExecuteCdb(uint8_t target, uint8_t lun, std::span<const uint8_t> cdb,
                                       Transfer data) {
    CheckAddress(target, lun);
    if (cdb.empty() || cdb.size() > SCSI_MAXIMUM_CDB_LENGTH) {
        throw std::invalid_argument(
            fmt::format("a CDB of {} bytes: 1 to {} bytes", cdb.size(), SCSI_MAXIMUM_CDB_LENGTH));
    }
    if (data.in.size() > std::numeric_limits<ULONG>::max() ||
        data.out.size() > std::numeric_limits<ULONG>::max()) {
        throw std::invalid_argument("a transfer of more than 4 GiB in one request");
    }

    std::optional<SenseData> unitAttention;
    bool busReset = false;
    int resetRetries = 0;
    for (;;) {
        CommandResult result = RunOnce(target, lun, cdb, data, true);
        result.unitAttention = unitAttention;
        // A request that timed out finds the bus as the target left it: the
        // class driver resets the bus and tries once more.
        const bool timedOut =
            result.srbStatus == SRB_STATUS_TIMEOUT || result.srbStatus == SRB_STATUS_COMMAND_TIMEOUT;
        if (timedOut && !busReset) {
            busReset = true;
            ResetBus();
            continue;
        }
        // One that a bus reset dropped is sent again.
        if (result.srbStatus == SRB_STATUS_BUS_RESET && resetRetries < kBusResetRetries) {
            ++resetRetries;
            continue;
        }
        if (result.scsiStatus != scsi::status::kCheckCondition) return result;
        // A unit attention reports an event (reset, medium change), not a
        // fault of this command: report it and try the command once more.
        if (!unitAttention && result.sense && result.sense->key == scsi::sense_key::kUnitAttention) {
            unitAttention = result.sense;
            continue;
        }
        return result;
    }
}

SenseResult ClassHelpers::RequestSense(uint8_t target, uint8_t lun) {
    CheckAddress(target, lun);
    std::array<uint8_t, scsi::kFixedSenseLength> buffer{};
    const auto cdb = scsi::RequestSenseCdb(lun, scsi::kFixedSenseLength);
    SenseResult result;
    result.command = RunOnce(target, lun, cdb, Transfer::In(buffer), false);
    if (result.command.Delivered()) {
        result.sense = DecodeSense(std::span(buffer).first(result.command.bytes));
    }
    return result;
}

InquiryResult ClassHelpers::Inquiry(uint8_t target, uint8_t lun) {
    std::array<uint8_t, kInquiryLength> buffer{};
    const uint8_t cdb[6] = {scsi::op::kInquiry, LunBits(lun), 0, 0, kInquiryLength, 0};
    InquiryResult result;
    result.command = ExecuteCdb(target, lun, cdb, Transfer::In(buffer));
    if (result.command.Delivered()) result.data = DecodeInquiry(buffer.data(), result.command.bytes);
    return result;
}

CapacityResult ClassHelpers::ReadCapacity(uint8_t target, uint8_t lun) {
    std::array<uint8_t, kCapacityLength> buffer{};
    const uint8_t cdb[10] = {scsi::op::kReadCapacity10, LunBits(lun), 0, 0, 0, 0, 0, 0, 0, 0};
    CapacityResult result;
    result.command = ExecuteCdb(target, lun, cdb, Transfer::In(buffer));
    if (result.command.Ok()) {
        result.lastLba = scsi::ReadBe32(buffer, 0);
        result.blockLength = scsi::ReadBe32(buffer, 4);
    }
    return result;
}

// Needs a block size other than 0, which Read and Write check beforehand. A limit of 65536 bytes
// gives 32 blocks of 2048; with no limit set, 512-byte blocks would give 8388607, which is cut to
// the 65535 that one CDB can name.
uint32_t ClassHelpers::BlocksPerPiece(uint32_t blockSize) const {
    const ULONG maximum = port_.MaximumTransferLength();
    const uint64_t bytes = maximum == SP_UNINITIALIZED_VALUE || maximum == 0
                               ? uint64_t{std::numeric_limits<ULONG>::max()}
                               : uint64_t{maximum};
    // A block never splits, even when it is larger than the adapter's limit.
    const uint64_t blocks = std::max<uint64_t>(bytes / blockSize, 1);
    return static_cast<uint32_t>(std::min<uint64_t>(blocks, kMaximumBlocksPerRead10));
}

ReadResult ClassHelpers::Read(uint8_t target, uint32_t lba, uint32_t count, uint32_t blockSize,
                              uint8_t lun) {
    CheckAddress(target, lun);
    CheckBlocks(lba, count, blockSize);
    ReadResult result;
    result.command.srbStatus = SRB_STATUS_SUCCESS;
    const uint32_t perPiece = BlocksPerPiece(blockSize);
    for (uint32_t done = 0; done < count;) {
        const uint32_t blocks = std::min(perPiece, count - done);
        std::vector<uint8_t> piece(size_t{blocks} * blockSize);
        const auto cdb = Rw10(scsi::op::kRead10, lun, lba + done, blocks);
        CommandResult command = ExecuteCdb(target, lun, cdb, Transfer::In(piece));
        const uint32_t bytesSoFar = result.command.bytes;
        result.command = command;
        if (!command.Ok()) {
            result.command.bytes = bytesSoFar;
            return result;
        }
        result.data.insert(result.data.end(), piece.begin(), piece.end());
        result.command.bytes = bytesSoFar + command.bytes;
        done += blocks;
    }
    return result;
}

CommandResult ClassHelpers::Write(uint8_t target, uint32_t lba, std::span<const uint8_t> data,
                                  uint32_t blockSize, uint8_t lun) {
    CheckAddress(target, lun);
    if (blockSize == 0 || data.size() % blockSize != 0) {
        throw std::invalid_argument(
            fmt::format("{} bytes are no whole number of {}-byte blocks", data.size(), blockSize));
    }
    const uint64_t count = data.size() / blockSize;
    CheckBlocks(lba, count, blockSize);
    CommandResult result;
    result.srbStatus = SRB_STATUS_SUCCESS;
    const uint32_t perPiece = BlocksPerPiece(blockSize);
    for (uint64_t done = 0; done < count;) {
        const auto blocks = static_cast<uint32_t>(std::min<uint64_t>(perPiece, count - done));
        const auto piece = data.subspan(done * blockSize, size_t{blocks} * blockSize);
        const auto cdb = Rw10(scsi::op::kWrite10, lun, static_cast<uint32_t>(lba + done), blocks);
        const uint32_t bytesSoFar = result.bytes;
        result = ExecuteCdb(target, lun, cdb, Transfer::Out(piece));
        result.bytes = bytesSoFar + result.bytes;
        if (!result.Ok()) return result;
        done += blocks;
    }
    return result;
}

CommandResult ClassHelpers::TestUnitReady(uint8_t target, uint8_t lun) {
    const uint8_t cdb[6] = {scsi::op::kTestUnitReady, LunBits(lun), 0, 0, 0, 0};
    return ExecuteCdb(target, lun, cdb, Transfer::None());
}

CommandResult ClassHelpers::StartStopUnit(uint8_t target, bool start, bool loadEject, uint8_t lun) {
    const uint8_t cdb[6] = {scsi::op::kStartStopUnit, LunBits(lun), 0, 0,
                            static_cast<uint8_t>((start ? 0x01 : 0) | (loadEject ? 0x02 : 0)), 0};
    return ExecuteCdb(target, lun, cdb, Transfer::None());
}

// Goes to the port driver without ExecuteCdb, as a reset has no CDB, target or sense. The status
// is read after any withdrawal, so it is the one the request finally holds.
uint8_t ClassHelpers::ResetBus() {
    Request request;
    request.srb.Length = sizeof(SCSI_REQUEST_BLOCK);
    request.srb.Function = SRB_FUNCTION_RESET_BUS;
    request.srb.PathId = pathId_;
    if (port_.Submit(request) != RequestState::Completed) port_.Withdraw(request);
    return request.srb.SrbStatus;
}

}  // namespace orvane::host
