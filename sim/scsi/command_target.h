// A target that serves SCSI commands: every connection is "answer, take the
// CDB", then the command's data, status, COMMAND COMPLETE and bus free. It
// keeps the sense data, the pending UNIT ATTENTION and the logical-unit rules
// every device shares; each device adds its own commands.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "scsi/sense.h"
#include "scsi/status.h"
#include "sim/scsi/target_engine.h"

namespace orvane::sim {

// What a device does with one command.
struct Reply {
    uint8_t status = scsi::status::kGood;
    std::vector<uint8_t> dataIn;  // data-in phase, when not empty
    uint32_t dataOut = 0;         // bytes to take in a data-out phase first
    // The data moves the drive's RAM buffer, not the medium: no block
    // latency between its 512-byte pieces (the command latency still holds).
    bool fromBuffer = false;
};

// Standard INQUIRY data fields a device fills in.
struct Identity {
    uint8_t deviceType = 0;
    bool removable = false;
    std::string vendor;    // 8 characters at most
    std::string product;   // 16
    std::string revision;  // 4
};

class CommandTarget : public TargetEngine {
public:
    CommandTarget(Wiring& wiring, uint8_t id, const DeviceConfig& config);

protected:
    // A command for a present logical unit, with no UNIT ATTENTION pending.
    // Devices handle what they know and hand the rest to Unsupported().
    virtual Reply Execute(std::span<const uint8_t> cdb) = 0;
    // The data of a data-out phase the last Reply asked for.
    virtual Reply Receive(std::span<const uint8_t> cdb, std::span<const uint8_t> data) {
        (void)cdb;
        (void)data;
        return {};
    }
    virtual Identity Identify() const = 0;
    // TEST UNIT READY of a present unit with no UNIT ATTENTION pending.
    virtual Reply TestUnitReady() { return {}; }

    Reply Check(uint8_t key, uint8_t code, uint8_t qualifier = 0);
    // CHECK CONDITION with this sense for the unit addressed.
    Reply Check(const scsi::Sense& sense);
    Reply Unsupported() { return Check(scsi::sense_key::kIllegalRequest, scsi::asc::kInvalidOpcode); }
    Reply InvalidField() { return Check(scsi::sense_key::kIllegalRequest, scsi::asc::kInvalidFieldInCdb); }
    // The data cut to the allocation length.
    static Reply Data(std::vector<uint8_t> data, uint32_t allocation);
    // MODE SENSE(6) of a block device with no mode pages of its own: the
    // header and, unless the CDB disables it, one block descriptor.
    Reply BlockModeSense(std::span<const uint8_t> cdb, uint64_t blocks, uint32_t blockSize,
                         bool writeProtected);
    // READ CAPACITY(10) of a block device; an LBA without PMI, and RelAdr,
    // are invalid fields.
    Reply Capacity(std::span<const uint8_t> cdb, uint64_t blocks, uint32_t blockSize);
    // RelAdr (CDB byte 1, bit 0): relative addressing goes with linked
    // commands, which no device here offers.
    static bool RelativeAddress(std::span<const uint8_t> cdb) { return cdb[1] & 0x01; }

private:
    std::vector<Step> NextConnection() override;
    std::vector<Step> OnCommand(const std::vector<uint8_t>& cdb) override;
    std::vector<Step> OnReceived(scsi::BusPhase phase, const std::vector<uint8_t>& bytes) override;
    void OnBusReset() override;

    Reply Dispatch(std::span<const uint8_t> cdb);
    std::vector<uint8_t> InquiryData(bool present) const;
    static std::vector<Step> Finish(const Reply& reply);
    // The reply's data steps without block latency when it moves the buffer.
    static std::vector<Step> Paced(std::vector<Step> steps, bool fromBuffer);

    uint8_t luns_;
    // Sense data per logical unit, kept until the next command to that unit.
    std::array<scsi::Sense, 8> sense_{};
    // The unit of the command being served; null for an absent unit, which
    // keeps no sense.
    scsi::Sense* addressed_ = nullptr;
    bool unitAttention_ = true;  // power on
    std::vector<uint8_t> pendingCdb_;
};

}  // namespace orvane::sim
