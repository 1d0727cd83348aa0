#include "sim/command_target.h"
#include "sim/scsi_opcodes.h"

#include <algorithm>

namespace orvane::sim {

namespace {
constexpr uint8_t kNoDeviceType = 0x7F;  // peripheral byte of an absent logical unit
constexpr uint32_t kInquiryLength = 36;
constexpr uint8_t kAllModePages = 0x3F;
constexpr uint8_t kDisableBlockDescriptors = 0x08;  // DBD, CDB byte 1
constexpr uint8_t kWriteProtected = 0x80;           // device-specific byte of the header

// Longer text is cut and shorter text padded with spaces: "ABC" in a width of 8 gives three
// letters and five spaces. The vector must already reach at + width.
void PutText(std::vector<uint8_t>& b, size_t at, size_t width, const std::string& text) {
    for (size_t i = 0; i < width; ++i) b[at + i] = i < text.size() ? text[i] : ' ';
}
}  // namespace

CommandTarget::CommandTarget(Wiring& wiring, uint8_t id, const DeviceConfig& config)
    : TargetEngine(wiring, id, config.timing), luns_(config.luns) {}

std::vector<Step> CommandTarget::NextConnection() {
    return Script().Answer().Command().Steps();
}

Reply CommandTarget::Check(uint8_t key, uint8_t code, uint8_t qualifier) {
    sense_ = Sense{key, code, qualifier};
    return Reply{.status = scsi_status::kCheckCondition};
}

// Data shorter than the allocation goes out unpadded. An allocation of 0 leaves nothing to send,
// so Finish skips the data phase and still reports the good status.
Reply CommandTarget::Data(std::vector<uint8_t> data, uint32_t allocation) {
    if (data.size() > allocation) data.resize(allocation);
    return Reply{.dataIn = std::move(data)};
}

Reply CommandTarget::BlockModeSense(std::span<const uint8_t> cdb, uint64_t blocks,
                                    uint32_t blockSize, bool writeProtected) {
    const uint8_t page = cdb[2] & 0x3F;
    // No pages to report beyond the block descriptor.
    if (page != kAllModePages && page != 0x00) return InvalidField();
    std::vector<uint8_t> b = {0, 0x00, static_cast<uint8_t>(writeProtected ? kWriteProtected : 0),
                              0};
    if (!(cdb[1] & kDisableBlockDescriptors)) {
        b[3] = 8;
        // The descriptor's block count has 24 bits.
        const uint64_t count = std::min<uint64_t>(blocks, 0xFFFFFF);
        b.insert(b.end(), {0x00, static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 8),
                           static_cast<uint8_t>(count), 0x00, static_cast<uint8_t>(blockSize >> 16),
                           static_cast<uint8_t>(blockSize >> 8), static_cast<uint8_t>(blockSize)});
    }
    b[0] = static_cast<uint8_t>(b.size() - 1);
    return Data(std::move(b), cdb[4]);
}

std::vector<uint8_t> CommandTarget::InquiryData(bool present) const {
    const Identity id = Identify();
    std::vector<uint8_t> b(kInquiryLength, 0);
    b[0] = present ? id.deviceType : kNoDeviceType;
    b[1] = id.removable ? 0x80 : 0x00;
    b[2] = 0x02;  // SCSI-2
    b[3] = 0x02;  // response data format
    // Counts the bytes after this one: 36 - 5 = 31.
    b[4] = kInquiryLength - 5;
    PutText(b, 8, 8, id.vendor);
    PutText(b, 16, 16, id.product);
    PutText(b, 32, 4, id.revision);
    return b;
}

Reply CommandTarget::Dispatch(std::span<const uint8_t> cdb) {
    const uint8_t opcode = cdb[0];
    const bool present = cdb.size() < 2 || (cdb[1] >> 5) < luns_;
    if (opcode == op::kInquiry) {
        if (cdb[1] & 0x01) return InvalidField();  // no vital product data pages
        return Data(InquiryData(present), cdb[4]);
    }
    if (opcode == op::kRequestSense) {
        // An absent unit still answers REQUEST SENSE, with the reason, so that
        // the initiator can learn why its other commands fail.
        const Sense reported =
            present ? sense_ : Sense{sense_key::kIllegalRequest, asc::kLunNotSupported, 0};
        if (present) sense_ = Sense{};
        const uint32_t allocation = cdb[4] ? cdb[4] : 4;
        return Data(reported.Bytes(), allocation);
    }
    if (!present) return Check(sense_key::kIllegalRequest, asc::kLunNotSupported);
    if (unitAttention_) {
        unitAttention_ = false;
        return Check(sense_key::kUnitAttention, asc::kPowerOnOrReset);
    }
    if (opcode == op::kTestUnitReady) return {};
    return Execute(cdb);
}

std::vector<Step> CommandTarget::Finish(const Reply& reply) {
    Script s;
    if (!reply.dataIn.empty()) s.DataIn(reply.dataIn);
    s.Status(reply.status).Message({0x00}).BusFree();
    return Paced(s.Steps(), reply.fromBuffer);
}

std::vector<Step> CommandTarget::Paced(std::vector<Step> steps, bool fromBuffer) {
    if (fromBuffer)
        for (Step& step : steps) step.blockLatency = false;
    return steps;
}

std::vector<Step> CommandTarget::OnCommand(const std::vector<uint8_t>& cdb) {
    const Reply reply = Dispatch(cdb);
    // The good status here only admits the data-out phase and is not sent; the final status comes
    // from Receive. The CDB is copied because Receive needs it once the bytes have arrived.
    if (reply.dataOut > 0 && reply.status == scsi_status::kGood) {
        pendingCdb_ = cdb;
        return Paced(Script().DataOut(reply.dataOut).Steps(), reply.fromBuffer);
    }
    return Finish(reply);
}

std::vector<Step> CommandTarget::OnReceived(BusPhase phase, const std::vector<uint8_t>& bytes) {
    // Only data-out bytes continue a command. A Check inside Receive still reaches the right unit,
    // as addressed_ keeps its value from the Dispatch that asked for the data.
    if (phase != BusPhase::DataOut) return {};
    return Finish(Receive(pendingCdb_, bytes));
}

}  // namespace orvane::sim
