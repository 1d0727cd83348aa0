#include "nbd/served_device.h"

#include <cerrno>
#include <fstream>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "scsi/opcodes.h"
#include "scsi/sense_codes.h"
#include "tools/command_outcome.h"
#include "tools/run_report.h"

namespace orvane::nbd {
namespace {

constexpr uint8_t kDeviceTypeCdrom = 0x05;
constexpr uint8_t kModeHeaderLength = 4;
constexpr uint8_t kWriteProtectBit = 0x80;  // device-specific parameter, mode header byte 2

int ErrnoFor(const host::CommandResult& result) {
    if (result.sense && result.sense->key == scsi::sense_key::kDataProtect) {
        return EPERM;
    }
    return EIO;
}

// The write-protect bit of the mode parameter header; a device that does
// not answer MODE SENSE counts as writable, and its writes say otherwise.
bool WriteProtected(tools::Session& session, const tools::DeviceAddress& address) {
    std::vector<uint8_t> header(kModeHeaderLength);
    const uint8_t cdb[6] = {scsi::op::kModeSense6,
                            static_cast<uint8_t>(address.lun << 5),
                            0x3F,
                            0,
                            kModeHeaderLength,
                            0};
    const host::CommandResult result =
        session.Helpers().ExecuteCdb(address.id, address.lun, cdb, host::Transfer::In(header));
    return (result.Ok() || tools::ShortTransfer(result)) && result.bytes >= 3 &&
           (header[2] & kWriteProtectBit) != 0;
}

}  // namespace

ServedDevice::ServedDevice(const ServeSetup& setup) : setup_(setup) {
    tools::SessionSetup sessionSetup;
    sessionSetup.machine = tools::BuildMachineConfig(setup.machine);
    sessionSetup.options = setup.machine.options;
    sessionSetup.throughPpdev = setup.machine.throughPpdev;
    if (setup.machine.hardware) {
        sessionSetup.hardware = tools::ParseHardwareFlag(*setup.machine.hardware);
    }
    session_ = std::make_unique<tools::Session>(sessionSetup);
    session_->RequireAdapter();
    geometry_ = tools::ReadGeometry(*session_, setup.address);
    bool cdrom = false;
    if (const host::ScanEntry* entry = host::FindScanEntry(session_->Port().ScanResults(),
                                                           setup.address.id, setup.address.lun);
        entry != nullptr && entry->present) {
        cdrom = entry->inquiry.DeviceType() == kDeviceTypeCdrom;
    }
    writable_ = !setup.readOnly && !cdrom && !WriteProtected(*session_, setup.address);
}

ServedDevice::~ServedDevice() = default;

int ServedDevice::ReadBlocks(uint64_t lba, uint64_t count, std::span<uint8_t> out) {
    const host::ReadResult result = session_->Helpers().Read(
        setup_.address.id, static_cast<uint32_t>(lba), static_cast<uint32_t>(count),
        geometry_.blockLength, setup_.address.lun);
    if (!result.command.Ok() || result.data.size() != out.size()) {
        NoteImageFaults();
        return ErrnoFor(result.command);
    }
    std::copy(result.data.begin(), result.data.end(), out.begin());
    return 0;
}

int ServedDevice::Read(std::span<uint8_t> out, uint64_t offset) {
    if (out.empty()) {
        return 0;
    }
    const uint64_t block = geometry_.blockLength;
    const uint64_t first = offset / block;
    const uint64_t last = (offset + out.size() - 1) / block;
    if (offset % block == 0 && out.size() % block == 0) {
        return ReadBlocks(first, last - first + 1, out);
    }
    std::vector<uint8_t> whole((last - first + 1) * block);
    if (const int error = ReadBlocks(first, last - first + 1, whole)) {
        return error;
    }
    const auto from = whole.begin() + static_cast<ptrdiff_t>(offset - first * block);
    std::copy(from, from + static_cast<ptrdiff_t>(out.size()), out.begin());
    return 0;
}

int ServedDevice::Write(std::span<const uint8_t> data, uint64_t offset) {
    if (!writable_) {
        return EPERM;
    }
    if (data.empty()) {
        return 0;
    }
    const uint64_t block = geometry_.blockLength;
    const uint64_t first = offset / block;
    const uint64_t last = (offset + data.size() - 1) / block;
    const uint64_t head = offset - first * block;
    std::vector<uint8_t> whole;
    std::span<const uint8_t> blocks = data;
    if (head != 0 || data.size() % block != 0) {
        // The blocks at either end keep the bytes the request does not cover.
        whole.resize((last - first + 1) * block);
        const std::span<uint8_t> firstBlock(whole.data(), block);
        if (const int error = ReadBlocks(first, 1, firstBlock)) {
            return error;
        }
        if (last != first) {
            const std::span<uint8_t> lastBlock(whole.data() + whole.size() - block, block);
            if (const int error = ReadBlocks(last, 1, lastBlock)) {
                return error;
            }
        }
        std::copy(data.begin(), data.end(), whole.begin() + static_cast<ptrdiff_t>(head));
        blocks = whole;
    }
    const host::CommandResult result =
        session_->Helpers().Write(setup_.address.id, static_cast<uint32_t>(first), blocks,
                                  geometry_.blockLength, setup_.address.lun);
    if (result.Ok()) {
        return 0;
    }
    NoteImageFaults();
    return ErrnoFor(result);
}

int ServedDevice::Flush() {
    // The device's own cache first, through the driver, as a block layer
    // flushes a disk: an iSCSI target's too, and the disk's image answers
    // MEDIUM ERROR when it cannot be made durable. A device that has no
    // such command has nothing to flush.
    if (writable_) {
        const uint8_t cdb[10] = {scsi::op::kSynchronizeCache10,
                                 static_cast<uint8_t>(setup_.address.lun << 5)};
        const host::CommandResult result = session_->Helpers().ExecuteCdb(
            setup_.address.id, setup_.address.lun, cdb, host::Transfer::None());
        const bool unsupported = result.sense &&
                                 result.sense->key == scsi::sense_key::kIllegalRequest &&
                                 result.sense->asc == scsi::asc::kInvalidOpcode;
        if (!result.Ok() && !unsupported) {
            NoteImageFaults();
            return EIO;
        }
    }
    try {
        session_->Flush();
    } catch (const tools::ToolError& error) {
        problem_ = error.what();
        return EIO;
    }
    return 0;
}

void ServedDevice::NoteImageFaults() {
    if (!session_->Simulated()) {
        return;
    }
    for (const std::string& fault : session_->Machine().TakeImageFaults()) {
        problem_ += (problem_.empty() ? "" : "; ") + fault;
    }
}

std::string ServedDevice::TakeProblem() { return std::exchange(problem_, {}); }

void ServedDevice::WriteReport() {
    tools::RunReport report;
    report.Add(*session_, "the machine");
    const nlohmann::json doc = {{"violations", report.ViolationsJson()},
                                {"violation_lines", report.ViolationLines()},
                                {"error_log", report.ErrorLogLines()}};
    std::ofstream file(setup_.reportPath, std::ios::trunc);
    file << doc.dump() << '\n';
}

}  // namespace orvane::nbd
