#include "fuzz/observables.h"

#include <fmt/format.h>

#include <sstream>

#include "fuzz/fuzz_check.h"

namespace orvane::fuzz {
namespace {

uint64_t Mix(uint64_t digest, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        digest ^= (value >> (8 * i)) & 0xFF;
        digest *= 0x100000001b3ull;
    }
    return digest;
}

// One word into the port digest: every access folds in two, so that the
// digest costs the access path little beside a machine that takes a few
// nanoseconds an access (a byte at a time took twelve multiplies).
uint64_t Fold(uint64_t digest, uint64_t word) {
    digest = (digest ^ word) * 0x9e3779b97f4a7c15ull;
    return digest ^ (digest >> 32);
}

std::string Hex(std::span<const uint8_t> bytes) {
    std::string text;
    for (uint8_t byte : bytes) text += fmt::format("{:02x}", byte);
    return text;
}

}  // namespace

void Observables::OnPortAccess(const sim::PortAccess& access) {
    digest_ = Fold(digest_, access.time);
    digest_ = Fold(digest_, uint64_t{access.port} | uint64_t{access.value} << 16 | uint64_t{access.write} << 24);
    ++accesses_;
}

void Observables::Request(const host::CommandResult& result, std::span<const uint8_t> buffer) {
    uint64_t data = 0xcbf29ce484222325ull;
    for (uint8_t byte : buffer) data = Mix(data, byte, 1);
    text_ += fmt::format("request: SRB status {:#04x}, SCSI status {:#04x}, {} bytes, buffer digest {:016x}",
                         result.srbStatus, result.scsiStatus, result.bytes, data);
    if (result.sense) text_ += ", sense " + Hex(result.sense->bytes);
    if (result.unitAttention) text_ += ", unit attention " + Hex(result.unitAttention->bytes);
    text_ += '\n';
}

void Observables::Finish(const sim::Machine& machine, const host::PortDriver& port, uint32_t adapterLogId) {
    std::string& text = text_;
    endNs_ = machine.Now();
    for (const host::ErrorLogEntry& entry : port.ErrorLog()) {
        text += fmt::format("logged: path {} target {} lun {} code {:#x} id {}{}\n", entry.pathId,
                            entry.targetId, entry.lun, entry.errorCode,
                            entry.uniqueId == adapterLogId ? std::string("the adapter")
                                                           : fmt::format("{:#x}", entry.uniqueId),
                            entry.srb != nullptr ? " with a request" : "");
    }
    text += fmt::format("port accesses: {}, digest {:016x}\n", accesses_, digest_);
    text += fmt::format("virtual time: {} ns\n", machine.Now());
    for (size_t k = 0; k < static_cast<size_t>(sim::CheckKind::KindCount); ++k) {
        const auto kind = static_cast<sim::CheckKind>(k);
        if (machine.Checks().Count(kind) != 0) {
            text += fmt::format("machine check {}: {}\n", sim::CheckName(kind), machine.Checks().Count(kind));
        }
    }
    text += fmt::format("contract: {}\n", port.Contract().Clean() ? "kept" : "broken");
}

void RequireSame(const std::string& hosted, const std::string& shipped, const std::string& image) {
    if (hosted == shipped) return;
    std::istringstream a(hosted), b(shipped);
    std::string lineA, lineB;
    for (int line = 1;; ++line) {
        const bool moreA = static_cast<bool>(std::getline(a, lineA));
        const bool moreB = static_cast<bool>(std::getline(b, lineB));
        if (!moreA) lineA = "(nothing)";
        if (!moreB) lineB = "(nothing)";
        if (lineA != lineB || (!moreA && !moreB)) {
            Breach(fmt::format("the image {} and the hosted build part at line {} of what they show:\n  hosted: {}\n"
                               "  image:  {}",
                               image, line, lineA, lineB));
        }
    }
}

}  // namespace orvane::fuzz
