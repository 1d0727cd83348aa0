#include "sim/machine/checks.h"

#include <fmt/format.h>

namespace orvane::sim {

const char* CheckName(CheckKind kind) {
    switch (kind) {
    case CheckKind::AccessUnmasked: return "port access with interrupts unmasked";
    case CheckKind::MaskedWhileMasked: return "interrupts masked while masked";
    case CheckKind::UnmaskedWhileUnmasked: return "interrupts unmasked while unmasked";
    case CheckKind::PortNotRestored: return "port not restored at unmasking";
    case CheckKind::ForeignPortAccess: return "access outside the parallel ports";
    case CheckKind::StrobeWhileDeselected: return "strobe while the adapter is deselected";
    case CheckKind::EppWrongDirection: return "EPP cycle in the wrong direction";
    case CheckKind::ControllerRegister67Write: return "write to controller register 6 or 7";
    case CheckKind::InitiatorCommandBadBits: return "initiator command with ATN or bits 5-6";
    case CheckKind::AckWithoutReq: return "ACK without REQ";
    case CheckKind::SelWhileBusOwned: return "SEL while another device owns the bus";
    case CheckKind::LinkUnderrun: return "link underrun";
    case CheckKind::LinkOverrun: return "link overrun";
    case CheckKind::ResetTooShort: return "RST held less than 25 us";
    case CheckKind::InitWhileDeselected: return "nInit while the adapter is deselected";
    case CheckKind::EppWhileDeselected: return "EPP cycle while the adapter is deselected";
    case CheckKind::UnknownAddressCode: return "address byte that is no link code";
    case CheckKind::StrobesTogether: return "nAutoFd and nStrobe asserted together";
    case CheckKind::ByteReadWhileDriven: return "byte read while the port drives the data lines";
    case CheckKind::ArbitrationDuringReset: return "arbitration begun during RST";
    case CheckKind::TargetModeWrite: return "mode register written with target mode";
    case CheckKind::AckReleasedBeforeReqDrop: return "ACK released before REQ dropped";
    case CheckKind::DataTakenBeforeValid: return "data taken before it was valid";
    case CheckKind::SelectionAnsweredTwice: return "two devices answer one selection";
    case CheckKind::DevicesNeverSettle: return "devices never settle";
    case CheckKind::KindCount: break;
    }
    return "?";
}

uint64_t CheckReport::Violations() const {
    uint64_t total = 0;
    for (uint64_t c : counts_) total += c;
    return total;
}

bool CheckReport::NoneExcept(CheckKind kind) const {
    return Violations() == Count(kind);
}

void CheckReport::Record(Breach breach) {
    const size_t k = static_cast<size_t>(breach.kind);
    if (counts_[k]++ < kKeptPerKind) records_.push_back(std::move(breach));
}

namespace {
std::string AccessText(const PortAccess& a) {
    return fmt::format("{:>12.3f} us  {} 0x{:03x} {} 0x{:02x}", a.time / 1000.0,
                       a.write ? "out" : "in ", a.port, a.write ? "=" : "->", a.value);
}
}  // namespace

std::string CheckReport::Summary() const {
    if (Violations() == 0) return "clean";
    std::string s;
    for (size_t k = 0; k < counts_.size(); ++k) {
        if (!counts_[k]) continue;
        if (!s.empty()) s += "; ";
        s += fmt::format("{}: {}", CheckName(static_cast<CheckKind>(k)), counts_[k]);
    }
    return s;
}

std::string CheckReport::Describe() const {
    std::string s;
    for (size_t k = 0; k < counts_.size(); ++k)
        s += fmt::format("{:<45} {}\n", CheckName(static_cast<CheckKind>(k)), counts_[k]);
    s += fmt::format("RST pulses (us):");
    for (uint64_t ns : resetPulsesNs_) s += fmt::format(" {:.3f}", ns / 1000.0);
    s += fmt::format("\nlongest masked stretch: {:.3f} us\nlongest stall: {} us\n",
                     longestMaskedNs_ / 1000.0, longestStallUs_);
    for (const Breach& v : records_) {
        s += fmt::format("\n{} at {:.3f} us: {}\n  by {}\n", CheckName(v.kind), v.time / 1000.0,
                         v.detail, AccessText(v.access));
        for (const PortAccess& a : v.recent) s += fmt::format("     {}\n", AccessText(a));
    }
    return s;
}

}  // namespace orvane::sim
