#include "host/bus_scan.h"

#include <algorithm>

#include "host/class_helpers.h"
#include "host/port_driver.h"

namespace orvane::host {
namespace {

constexpr uint8_t kTargetsPerBus = 8;

std::string InquiryText(const uint8_t* bytes, size_t length, size_t from, size_t size) {
    // A short answer gives what it holds: with 20 bytes, the product is bytes 16 to 19 and the
    // revision is empty.
    if (length <= from) return {};
    std::string text(reinterpret_cast<const char*>(bytes + from), std::min(size, length - from));
    const size_t end = text.find_last_not_of(' ');
    text.resize(end == std::string::npos ? 0 : end + 1);
    return text;
}

}  // namespace

InquiryData DecodeInquiry(const uint8_t* bytes, size_t length) {
    InquiryData data;
    data.bytes.assign(bytes, bytes + length);
    if (length > 0) data.peripheral = bytes[0];
    data.vendor = InquiryText(bytes, length, 8, 8);
    data.product = InquiryText(bytes, length, 16, 16);
    data.revision = InquiryText(bytes, length, 32, 4);
    return data;
}

namespace {

// One unit's INQUIRY; true when the target answered it.
bool AskUnit(ClassHelpers& helpers, uint8_t target, uint8_t lun, std::vector<ScanEntry>& found) {
    InquiryResult inquiry = helpers.Inquiry(target, lun);
    ScanEntry entry;
    entry.target = target;
    entry.lun = lun;
    entry.srbStatus = inquiry.command.srbStatus;
    entry.scsiStatus = inquiry.command.scsiStatus;
    const bool answered = inquiry.command.Delivered() && inquiry.command.bytes > 0;
    if (answered) {
        entry.inquiry = std::move(inquiry.data);
        entry.present = entry.inquiry.UnitPresent();
    }
    found.push_back(std::move(entry));
    return answered;
}

}  // namespace

std::vector<ScanEntry> ScanBus(PortDriver& port, uint8_t initiatorId) {
    ClassHelpers helpers(port);
    std::vector<ScanEntry> found;
    for (uint8_t target = 0; target < kTargetsPerBus; ++target) {
        if (target == initiatorId) continue;
        if (!AskUnit(helpers, target, 0, found)) continue;
        for (uint8_t lun = 1; lun < kLunsPerTarget; ++lun) AskUnit(helpers, target, lun, found);
    }
    return found;
}

const ScanEntry* FindScanEntry(const std::vector<ScanEntry>& scan, uint8_t target, uint8_t lun) {
    for (const ScanEntry& entry : scan) {
        if (entry.target == target && entry.lun == lun) return &entry;
    }
    return nullptr;
}

}  // namespace orvane::host
