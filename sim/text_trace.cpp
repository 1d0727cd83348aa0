#include <fmt/format.h>
#include <fmt/ostream.h>

#include "sim/observer.h"

namespace orvane::sim {

const char* PhaseName(uint8_t phase) {
    switch (phase & 7) {
    case 0: return "data out";
    case 1: return "data in";
    case 2: return "command";
    case 3: return "status";
    case 6: return "message out";
    case 7: return "message in";
    default: return "reserved";
    }
}

namespace {
std::string Stamp(uint64_t time) { return fmt::format("{:>12.3f} us", time / 1000.0); }
}  // namespace

void TextTrace::OnPortAccess(const PortAccess& a) {
    if (!levels_.ports) return;
    fmt::print(out_, "{}  port  {} 0x{:03x} {} 0x{:02x}\n", Stamp(a.time), a.write ? "out" : "in ",
               a.port, a.write ? "=" : "->", a.value);
}

void TextTrace::OnLinkEvent(const LinkEvent& e) {
    if (!levels_.link) return;
    const std::string head = fmt::format("{}  link  ", Stamp(e.time));
    switch (e.kind) {
    case LinkEventKind::Address:
        fmt::print(out_, "{}address 0x{:02x}\n", head, e.value);
        break;
    case LinkEventKind::RegisterWrite:
        fmt::print(out_, "{}write reg {} = 0x{:02x}\n", head, e.reg, e.value);
        break;
    case LinkEventKind::RegisterRead:
        fmt::print(out_, "{}read  reg {} = 0x{:02x}\n", head, e.reg, e.value);
        break;
    case LinkEventKind::BlockStart:
        fmt::print(out_, "{}block start (code 0x{:02x})\n", head, e.value);
        break;
    case LinkEventKind::Priming:
        fmt::print(out_, "{}priming: read FIFO armed\n", head);
        break;
    case LinkEventKind::BlockEnd:
        fmt::print(out_, "{}block end, {} bytes\n", head, e.length);
        break;
    case LinkEventKind::EppAddress:
        fmt::print(out_, "{}epp address {}\n", head, e.reg);
        break;
    case LinkEventKind::EppData:
        fmt::print(out_, "{}epp {} reg {} = 0x{:02x}\n", head, e.write ? "write" : "read ", e.reg,
                   e.value);
        break;
    case LinkEventKind::EppTimeout:
        fmt::print(out_, "{}epp cycle timed out (port 0x{:03x})\n", head, e.base);
        break;
    case LinkEventKind::LinkIdle:
        fmt::print(out_, "{}idle\n", head);
        break;
    }
}

void TextTrace::OnBusEvent(const BusEvent& e) {
    if (!levels_.bus) return;
    const std::string head = fmt::format("{}  bus   ", Stamp(e.time));
    switch (e.kind) {
    case BusEventKind::Arbitration:
        fmt::print(out_, "{}arbitration, ids 0x{:02x}\n", head, e.value);
        break;
    case BusEventKind::ArbitrationWon:
        fmt::print(out_, "{}arbitration won by id {}\n", head, e.id);
        break;
    case BusEventKind::ArbitrationLost:
        fmt::print(out_, "{}arbitration lost\n", head);
        break;
    case BusEventKind::Selection:
        fmt::print(out_, "{}selection, ids 0x{:02x}\n", head, e.value);
        break;
    case BusEventKind::Selected:
        fmt::print(out_, "{}target {} answers\n", head, e.id);
        break;
    case BusEventKind::Phase:
        fmt::print(out_, "{}target {} phase {}\n", head, e.id, PhaseName(e.phase));
        break;
    case BusEventKind::Byte:
        fmt::print(out_, "{}byte  {} 0x{:02x} ({})\n", head, PhaseName(e.phase), e.value,
                   e.dma ? "dma req/ack" : "req/ack");
        break;
    case BusEventKind::BusFree:
        fmt::print(out_, "{}bus free (id {})\n", head, e.id);
        break;
    case BusEventKind::ResetAsserted:
        fmt::print(out_, "{}RST asserted\n", head);
        break;
    case BusEventKind::ResetReleased:
        fmt::print(out_, "{}RST released after {:.3f} us\n", head, e.length / 1000.0);
        break;
    }
}

}  // namespace orvane::sim
