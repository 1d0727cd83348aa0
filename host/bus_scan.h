// The bus scan the port driver runs once the adapter is initialized, as the
// system's port driver does before any class driver sees a device: a standard
// INQUIRY of LUN 0 on every id but the adapter's own, then of every further
// LUN of a target that answered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::host {

class PortDriver;

// Standard INQUIRY data, the part every SCSI-2 target returns.
struct InquiryData {
    std::vector<uint8_t> bytes;  // as received, up to the allocation length asked for
    uint8_t peripheral = 0;      // byte 0: qualifier (bits 7-5) and device type (bits 4-0)
    std::string vendor;          // bytes 8-15, trailing spaces removed
    std::string product;         // bytes 16-31, trailing spaces removed
    std::string revision;        // bytes 32-35, trailing spaces removed

    uint8_t DeviceType() const { return peripheral & 0x1F; }
    uint8_t Qualifier() const { return peripheral >> 5; }
    // A unit answers as present unless the qualifier says "no device here"
    // (3) or "not connected" (1).
    bool UnitPresent() const { return Qualifier() == 0 || Qualifier() == 2; }
};

InquiryData DecodeInquiry(const uint8_t* bytes, size_t length);

struct ScanEntry {
    uint8_t target = 0;
    uint8_t lun = 0;
    uint8_t srbStatus = 0;   // of the INQUIRY
    uint8_t scsiStatus = 0;
    bool present = false;    // the INQUIRY succeeded and the unit answered as present
    InquiryData inquiry;     // valid when the INQUIRY succeeded
};

// The LUNs a target has, at most, on this bus.
inline constexpr uint8_t kLunsPerTarget = 8;

// Ids 0..7 but the adapter's own, in order, each LUN 0 first and then, for
// a target whose LUN 0 answered, LUNs 1..7; one entry per unit asked.
std::vector<ScanEntry> ScanBus(PortDriver& port, uint8_t initiatorId);

// The entry of that unit, if the scan asked it.
const ScanEntry* FindScanEntry(const std::vector<ScanEntry>& scan, uint8_t target, uint8_t lun = 0);

}  // namespace orvane::host
