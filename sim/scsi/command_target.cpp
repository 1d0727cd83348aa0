#include "sim/scsi/command_target.h"

#include <algorithm>

#include "scsi/byte_order.h"
#include "scsi/opcodes.h"
#include "scsi/status.h"

namespace orvane::sim {

namespace {
constexpr uint8_t kNoDeviceType = 0x7F;  // peripheral byte of an absent logical unit
constexpr uint32_t kInquiryLength = 36;
constexpr uint8_t kAllModePages = 0x3F;
constexpr uint8_t kDisableBlockDescriptors = 0x08;  // DBD, CDB byte 1
constexpr uint8_t kWriteProtected = 0x80;           // device-specific byte of the header
constexpr uint8_t kSavedValues = 3;                 // MODE SENSE page control, CDB byte 2 bits 6-7
constexpr uint8_t kVitalProductData = 0x01;         // EVPD, INQUIRY byte 1
constexpr uint8_t kLinkBit = 0x01;                  // the control byte's Link
constexpr uint8_t kPartialMediumIndicator = 0x01;   // PMI, READ CAPACITY byte 8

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
    return Check(scsi::Sense{.key = key, .asc = code, .ascq = qualifier});
}

Reply CommandTarget::Check(const scsi::Sense& sense) {
    if (addressed_) *addressed_ = sense;
    return Reply{.status = scsi::status::kCheckCondition};
}

void CommandTarget::OnBusReset() {
    unitAttention_ = true;
    sense_.fill(scsi::Sense{});
}

Reply CommandTarget::Capacity(std::span<const uint8_t> cdb, uint64_t blocks, uint32_t blockSize) {
    if (RelativeAddress(cdb)) return InvalidField();
    if (!(cdb[8] & kPartialMediumIndicator) && scsi::ReadBe32(cdb, 2) != 0) return InvalidField();
    std::vector<uint8_t> b(8);
    scsi::WriteBe32(b, 0, static_cast<uint32_t>(blocks - 1));
    scsi::WriteBe32(b, 4, blockSize);
    return Reply{.dataIn = std::move(b)};
}

Reply CommandTarget::Data(std::vector<uint8_t> data, uint32_t allocation) {
    if (data.size() > allocation) data.resize(allocation);
    return Reply{.dataIn = std::move(data)};
}

Reply CommandTarget::BlockModeSense(std::span<const uint8_t> cdb, uint64_t blocks,
                                    uint32_t blockSize, bool writeProtected) {
    const uint8_t page = cdb[2] & 0x3F;
    if ((cdb[2] >> 6) == kSavedValues)
        return Check(scsi::sense_key::kIllegalRequest, scsi::asc::kSavingNotSupported);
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
    b[4] = kInquiryLength - 5;
    PutText(b, 8, 8, id.vendor);
    PutText(b, 16, 16, id.product);
    PutText(b, 32, 4, id.revision);
    return b;
}

Reply CommandTarget::Dispatch(std::span<const uint8_t> cdb) {
    const uint8_t opcode = cdb[0];
    const uint8_t lun = cdb.size() < 2 ? 0 : static_cast<uint8_t>(cdb[1] >> 5);
    const bool present = lun < luns_;
    addressed_ = present ? &sense_[lun] : nullptr;
    // Sense data lasts until the next command to the unit; REQUEST SENSE is
    // how it is fetched.
    const scsi::Sense kept = present ? sense_[lun] : scsi::Sense{};
    if (present) sense_[lun] = scsi::Sense{};
    // No device here takes linked commands.
    if (present && (cdb.back() & kLinkBit)) return InvalidField();
    if (opcode == scsi::op::kInquiry) {
        // No vital product data pages, so no page code either.
        if ((cdb[1] & kVitalProductData) || cdb[2] != 0) return InvalidField();
        return Data(InquiryData(present), cdb[4]);
    }
    if (opcode == scsi::op::kRequestSense) {
        // An absent unit still answers REQUEST SENSE, with the reason, so that
        // the initiator can learn why its other commands fail.
        const scsi::Sense reported =
            present ? kept : scsi::Sense{scsi::sense_key::kIllegalRequest, scsi::asc::kLunNotSupported, 0};
        const uint32_t allocation = cdb[4] ? cdb[4] : 4;
        return Data(reported.Bytes(), allocation);
    }
    if (!present) return Check(scsi::sense_key::kIllegalRequest, scsi::asc::kLunNotSupported);
    if (unitAttention_) {
        unitAttention_ = false;
        return Check(scsi::sense_key::kUnitAttention, scsi::asc::kPowerOnOrReset);
    }
    if (opcode == scsi::op::kTestUnitReady) return TestUnitReady();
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
    if (reply.dataOut > 0 && reply.status == scsi::status::kGood) {
        pendingCdb_ = cdb;
        return Paced(Script().DataOut(reply.dataOut).Steps(), reply.fromBuffer);
    }
    return Finish(reply);
}

std::vector<Step> CommandTarget::OnReceived(scsi::BusPhase phase, const std::vector<uint8_t>& bytes) {
    if (phase != scsi::BusPhase::DataOut) return {};
    return Finish(Receive(pendingCdb_, bytes));
}

}  // namespace orvane::sim
