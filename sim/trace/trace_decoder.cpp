#include "sim/trace/trace_decoder.h"

#include <fmt/format.h>

#include "scsi/messages.h"
#include "scsi/opcodes.h"
#include "scsi/status.h"
#include "sim/adapter/port_lines.h"

namespace orvane::sim {
namespace {

constexpr uint8_t kInitiatorCommandRegister = 1;
constexpr uint8_t kAssertSel = 0x04;  // initiator command bit 2

template <size_t N>
std::string LineLevels(const port_lines::Line (&lines)[N], uint8_t value) {
    std::string text;
    for (const auto& line : lines) {
        text += fmt::format("{}{} {}", text.empty() ? "" : " ", line.name,
                            port_lines::Level(line, value) ? 1 : 0);
    }
    return text;
}

// What a byte of a phase means, when it has a name.
std::string ByteName(scsi::BusPhase phase, uint8_t value, uint32_t commandIndex) {
    switch (phase) {
    case scsi::BusPhase::Command:
        return commandIndex == 0 ? std::string(scsi::OperationName(value)) : "";
    case scsi::BusPhase::Status:
        return std::string(scsi::StatusName(value));
    case scsi::BusPhase::MessageIn:
    case scsi::BusPhase::MessageOut:
        return scsi::MessageName(value);
    default:
        return "";
    }
}

std::string Hex(uint8_t value) { return fmt::format("0x{:02x}", value); }

}  // namespace

const char* ControllerRegisterName(uint8_t reg, bool write) {
    static constexpr const char* kRead[8] = {
        "current data", "initiator command", "mode",       "target command",
        "bus status",   "bus and status",    "input data", "reset interrupt"};
    static constexpr const char* kWrite[8] = {"output data",
                                              "initiator command",
                                              "mode",
                                              "target command",
                                              "select enable",
                                              "start DMA",
                                              "start DMA target receive",
                                              "start DMA initiator receive"};
    return (write ? kWrite : kRead)[reg & 7];
}

void TraceDecoder::Emit(uint64_t time, const char* level, std::string event, std::string text,
                        std::vector<TraceField> fields) {
    sink_(TraceRecord{time - origin_, level, std::move(event), std::move(text), std::move(fields)});
}

void TraceDecoder::OnPortAccess(const PortAccess& a) {
    if (!started_) {
        started_ = true;
        origin_ = a.time;
    }
    if (!levels_.ports) return;
    using port_lines::Register;
    std::string name;
    std::string lines;
    switch (port_lines::RegisterOf(a.port)) {
    case Register::Data:
        name = "data";
        break;
    case Register::Status:
        name = "status";
        lines = LineLevels(port_lines::kStatusLines, a.value);
        break;
    case Register::Control:
        name = "control";
        lines = LineLevels(port_lines::kControlLines, a.value);
        break;
    case Register::EppAddress:
        name = "epp address";
        break;
    case Register::EppData:
        name = "epp data";
        break;
    case Register::Other:
        name = "port";
        break;
    }
    const std::string text =
        fmt::format("{} 0x{:03x} {} {} {}{}{}", a.write ? "out" : "in ", a.port, name,
                    a.write ? "=" : "->", Hex(a.value), lines.empty() ? "" : ": ", lines);
    std::vector<TraceField> fields = {
        {"port", uint64_t{a.port}}, {"register", name}, {"value", uint64_t{a.value}}};
    if (!lines.empty()) fields.push_back({"lines", lines});
    Emit(a.time, "port", a.write ? "out" : "in", text, std::move(fields));
}

void TraceDecoder::SelectionTimedOut(uint64_t time) {
    selecting_ = false;
    if (!levels_.bus) return;
    const uint8_t targets = static_cast<uint8_t>(selectionIds_ & ~arbitrationIds_);
    Emit(time, "bus", "selection_timeout",
         fmt::format("selection time-out: no target answered (ids {})", Hex(selectionIds_)),
         {{"ids", uint64_t{selectionIds_}}, {"targets", uint64_t{targets}}});
}

void TraceDecoder::OnLinkEvent(const LinkEvent& e) {
    if (!started_) {
        started_ = true;
        origin_ = e.time;
    }
    // The initiator lets go of SEL with nobody having answered: the
    // selection timed out (the bus itself has no event for that).
    if (selecting_ && e.kind == LinkEventKind::RegisterWrite &&
        e.reg == kInitiatorCommandRegister && (e.value & kAssertSel) == 0) {
        SelectionTimedOut(e.time);
    }
    if (!levels_.link) return;
    std::vector<TraceField> fields = {{"base", uint64_t{e.base}}};
    auto emit = [&](const char* event, std::string text) {
        Emit(e.time, "link", event, std::move(text), fields);
    };
    switch (e.kind) {
    case LinkEventKind::Address:
        fields.push_back({"value", uint64_t{e.value}});
        emit("address", fmt::format("address {}", Hex(e.value)));
        break;
    case LinkEventKind::RegisterWrite:
    case LinkEventKind::RegisterRead: {
        const bool write = e.kind == LinkEventKind::RegisterWrite;
        const char* name = ControllerRegisterName(e.reg, write);
        fields.push_back({"register", uint64_t{e.reg}});
        fields.push_back({"register_name", std::string(name)});
        fields.push_back({"value", uint64_t{e.value}});
        emit(write ? "register_write" : "register_read",
             fmt::format("{} reg {} = {} ({})", write ? "write" : "read ", e.reg, Hex(e.value),
                         name));
        break;
    }
    case LinkEventKind::BlockStart:
        fields.push_back({"value", uint64_t{e.value}});
        emit("block_start", fmt::format("block start (code {})", Hex(e.value)));
        break;
    case LinkEventKind::Priming:
        emit("priming", "priming: read FIFO armed");
        break;
    case LinkEventKind::BlockEnd:
        fields.push_back({"length", uint64_t{e.length}});
        emit("block_end", fmt::format("block end, {} bytes", e.length));
        break;
    case LinkEventKind::EppAddress:
        fields.push_back({"register", uint64_t{e.reg}});
        emit("epp_address", fmt::format("epp address {}", e.reg));
        break;
    case LinkEventKind::EppData:
        fields.push_back({"register", uint64_t{e.reg}});
        fields.push_back({"value", uint64_t{e.value}});
        fields.push_back({"direction", std::string(e.write ? "write" : "read")});
        emit("epp_data",
             fmt::format("epp {} reg {} = {}", e.write ? "write" : "read ", e.reg, Hex(e.value)));
        break;
    case LinkEventKind::EppTimeout:
        emit("epp_timeout", fmt::format("epp cycle timed out (port 0x{:03x})", e.base));
        break;
    case LinkEventKind::LinkIdle:
        emit("idle", "idle");
        break;
    }
}

void TraceDecoder::OnBusEvent(const BusEvent& e) {
    if (!started_) {
        started_ = true;
        origin_ = e.time;
    }
    switch (e.kind) {
    case BusEventKind::Arbitration:
        if (selecting_) SelectionTimedOut(e.time);
        arbitrationIds_ = e.value;
        break;
    case BusEventKind::Selection:
        selecting_ = true;
        selectionIds_ = e.value;
        break;
    case BusEventKind::Selected:
    case BusEventKind::ResetAsserted:
        selecting_ = false;
        break;
    case BusEventKind::Phase:
        commandBytes_ = 0;
        break;
    default:
        break;
    }
    if (!levels_.bus) {
        if (e.kind == BusEventKind::Byte && e.phase == scsi::BusPhase::Command) ++commandBytes_;
        return;
    }
    std::vector<TraceField> fields = {{"id", uint64_t{e.id}}};
    auto emit = [&](const char* event, std::string text) {
        Emit(e.time, "bus", event, std::move(text), fields);
    };
    switch (e.kind) {
    case BusEventKind::Arbitration:
        fields.push_back({"ids", uint64_t{e.value}});
        emit("arbitration", fmt::format("arbitration, ids {}", Hex(e.value)));
        break;
    case BusEventKind::ArbitrationWon:
        emit("arbitration_won", fmt::format("arbitration won by id {}", e.id));
        break;
    case BusEventKind::ArbitrationLost:
        emit("arbitration_lost", "arbitration lost");
        break;
    case BusEventKind::Selection:
        fields.push_back({"ids", uint64_t{e.value}});
        emit("selection", fmt::format("selection, ids {}", Hex(e.value)));
        break;
    case BusEventKind::Selected:
        emit("selected", fmt::format("target {} answers", e.id));
        break;
    case BusEventKind::Phase:
        fields.push_back({"phase", std::string(scsi::BusPhaseName(e.phase))});
        emit("phase", fmt::format("target {} phase {}", e.id, scsi::BusPhaseName(e.phase)));
        break;
    case BusEventKind::Byte: {
        const std::string name = ByteName(e.phase, e.value, commandBytes_);
        if (e.phase == scsi::BusPhase::Command) ++commandBytes_;
        fields.push_back({"phase", std::string(scsi::BusPhaseName(e.phase))});
        fields.push_back({"value", uint64_t{e.value}});
        if (!name.empty()) fields.push_back({"name", name});
        fields.push_back({"handshake", std::string(e.dma ? "dma" : "manual")});
        emit("byte", fmt::format("byte  {} {}{}{} ({})", scsi::BusPhaseName(e.phase), Hex(e.value),
                                 name.empty() ? "" : " ", name, e.dma ? "dma req/ack" : "req/ack"));
        break;
    }
    case BusEventKind::BusFree:
        emit("bus_free", fmt::format("bus free (id {})", e.id));
        break;
    case BusEventKind::ResetAsserted:
        emit("reset_asserted", "RST asserted");
        break;
    case BusEventKind::ResetReleased:
        fields.push_back({"held_ns", e.length});
        emit("reset_released", fmt::format("RST released after {:.3f} us", e.length / 1000.0));
        break;
    }
}

}  // namespace orvane::sim
