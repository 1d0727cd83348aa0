#include "sim/trace/vcd_trace.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "sim/adapter/port_lines.h"

namespace orvane::sim {

namespace {

// The wires in the order the header declares them.
enum Wire : uint8_t {
    kD0 = 0,       // D[0]..D[7]
    kNStrobe = 8,  // control lines, as kControlLines
    kNError = 12,  // status lines, as kStatusLines
    kBsy = 17,
    kSel,
    kRst,
    kAtn,
    kMsg,
    kCd,
    kIo,
    kReq,
    kAck,
    kDb0,  // DB[0]..DB[7]
    kWireCount = kDb0 + 8,
};

constexpr uint64_t kNsPerTick = 1000;
constexpr uint8_t kInitiatorCommandRegister = 1;
constexpr uint8_t kAssertAtn = 0x02;
// EPP cycles strobe their own control lines.
constexpr uint8_t kEppWrite = kNStrobe + 0;       // nWrite is nStrobe's pin
constexpr uint8_t kEppDataStrobe = kNStrobe + 1;  // nDataStrobe is nAutoFd's
constexpr uint8_t kEppAddrStrobe = kNStrobe + 3;  // nAddrStrobe is nSelectIn's

// One printable character an identifier, from '!' on.
std::string Id(uint8_t wire) { return std::string(1, static_cast<char>('!' + wire)); }

std::string WireName(uint8_t wire) {
    // A bus is its bits named NAME[N]: GTKWave gathers such wires into one
    // vector, and sigrok still takes each as a channel of its own.
    if (wire < kNStrobe) return fmt::format("D[{}]", wire);
    if (wire < kNError) return port_lines::kControlLines[wire - kNStrobe].name;
    if (wire < kBsy) return port_lines::kStatusLines[wire - kNError].name;
    if (wire >= kDb0) return fmt::format("DB[{}]", wire - kDb0);
    static constexpr const char* kBus[] = {"BSY", "SEL", "RST", "ATN", "MSG",
                                           "C/D", "I/O", "REQ", "ACK"};
    return kBus[wire - kBsy];
}

}  // namespace

VcdTrace::VcdTrace(std::ostream& out, uint16_t base)
    : out_(out), base_(base), levels_(kWireCount, 0), pending_(kWireCount, 0),
      rest_(kWireCount, 0) {
    // The port's control lines rest high (nothing strobed, nInit not
    // resetting); its status lines as an idle adapter shows them.
    for (uint8_t w = kNStrobe; w < kNError; ++w) rest_[w] = 1;
    rest_[kNError] = 1;
    rest_[kNError + 3] = 1;  // nAck
    pending_ = rest_;
    fmt::print(out_, "$version orvane simulated machine $end\n");
    fmt::print(out_,
               "$comment time 0 is the trace's first event; SCSI lines are 1 when asserted $end\n");
    fmt::print(out_, "$timescale 1 us $end\n");
    fmt::print(out_, "$scope module parallel_port_{:03x} $end\n", base_);
    for (uint8_t w = 0; w < kBsy; ++w)
        fmt::print(out_, "$var wire 1 {} {} $end\n", Id(w), WireName(w));
    fmt::print(out_, "$upscope $end\n$scope module scsi_bus $end\n");
    for (uint8_t w = kBsy; w < kWireCount; ++w)
        fmt::print(out_, "$var wire 1 {} {} $end\n", Id(w), WireName(w));
    fmt::print(out_, "$upscope $end\n$enddefinitions $end\n");
}

void VcdTrace::WriteTick() {
    std::string changes;
    for (uint8_t w = 0; w < kWireCount; ++w) {
        if (anyWritten_ && pending_[w] == levels_[w]) continue;
        levels_[w] = pending_[w];
        changes += fmt::format("{}{}\n", levels_[w] ? 1 : 0, Id(w));
    }
    if (changes.empty()) return;
    if (!anyWritten_) {
        fmt::print(out_, "#{}\n$dumpvars\n{}$end\n", tick_, changes);
    } else {
        fmt::print(out_, "#{}\n{}", tick_, changes);
    }
    anyWritten_ = true;
    writtenTick_ = tick_;
}

void VcdTrace::At(uint64_t time) {
    if (!started_) {
        started_ = true;
        origin_ = time;
    }
    const uint64_t tick = (time - origin_) / kNsPerTick;
    while (tick > tick_) {
        WriteTick();
        // Pulses raised at the tick just written return to rest one tick on.
        std::vector<Pulse> later;
        bool released = false;
        for (const auto& pulse : pulses_) {
            if (pulse.tick <= tick_ + 1) {
                pending_[pulse.wire] = rest_[pulse.wire];
                released = true;
            } else {
                later.push_back(pulse);
            }
        }
        pulses_ = later;
        tick_ = released ? tick_ + 1 : tick;
    }
}

void VcdTrace::Set(uint8_t wire, bool level) { pending_[wire] = level ? 1 : 0; }

void VcdTrace::SetByte(uint8_t firstWire, uint8_t value) {
    for (uint8_t i = 0; i < 8; ++i) Set(firstWire + i, (value >> i) & 1);
}

void VcdTrace::PulseWire(uint8_t wire, bool active) {
    Set(wire, active);
    pulses_.push_back({wire, tick_ + 1});
}

void VcdTrace::OnPortAccess(const PortAccess& a) {
    if (port_lines::BaseOf(a.port) != base_) return;
    At(a.time);
    using port_lines::Register;
    switch (port_lines::RegisterOf(a.port)) {
    case Register::Data:
        SetByte(kD0, a.value);
        break;
    case Register::Status:
        for (uint8_t i = 0; i < 5; ++i)
            Set(kNError + i, port_lines::Level(port_lines::kStatusLines[i], a.value));
        break;
    case Register::Control:
        if (a.write) {
            for (uint8_t i = 0; i < 4; ++i) {
                Set(kNStrobe + i, port_lines::Level(port_lines::kControlLines[i], a.value));
            }
        }
        break;
    case Register::EppAddress:
    case Register::EppData:
        SetByte(kD0, a.value);
        Set(kEppWrite, !a.write);
        PulseWire(port_lines::RegisterOf(a.port) == Register::EppAddress ? kEppAddrStrobe
                                                                         : kEppDataStrobe,
                  false);
        if (a.write) pulses_.push_back({kEppWrite, tick_ + 1});
        break;
    case Register::Other:
        break;
    }
}

void VcdTrace::OnLinkEvent(const LinkEvent& e) {
    // ATN is the initiator's alone; its command register says when.
    if (e.kind == LinkEventKind::RegisterWrite && e.reg == kInitiatorCommandRegister) {
        At(e.time);
        Set(kAtn, (e.value & kAssertAtn) != 0);
    }
}

void VcdTrace::OnBusEvent(const BusEvent& e) {
    At(e.time);
    switch (e.kind) {
    case BusEventKind::Arbitration:
        Set(kBsy, true);
        SetByte(kDb0, e.value);
        break;
    case BusEventKind::ArbitrationWon:
        Set(kSel, true);
        break;
    case BusEventKind::ArbitrationLost:
        Set(kBsy, false);
        SetByte(kDb0, 0);
        break;
    case BusEventKind::Selection:
        Set(kSel, true);
        Set(kBsy, false);
        SetByte(kDb0, e.value);
        break;
    case BusEventKind::Selected:
        Set(kBsy, true);
        Set(kSel, false);
        SetByte(kDb0, 0);
        break;
    case BusEventKind::Phase: {
        // The phase value holds MSG, C/D and I/O as bits 2, 1 and 0.
        const auto lines = static_cast<uint8_t>(e.phase);
        Set(kMsg, (lines & 4) != 0);
        Set(kCd, (lines & 2) != 0);
        Set(kIo, (lines & 1) != 0);
        break;
    }
    case BusEventKind::Byte:
        SetByte(kDb0, e.value);
        PulseWire(kReq, true);
        PulseWire(kAck, true);
        break;
    case BusEventKind::BusFree:
    case BusEventKind::ResetReleased:
        for (uint8_t w = kBsy; w < kWireCount; ++w) Set(w, false);
        break;
    case BusEventKind::ResetAsserted:
        Set(kRst, true);
        break;
    }
}

void VcdTrace::Finish() {
    if (!started_) {
        At(0);
    }
    WriteTick();
    for (const auto& pulse : pulses_) pending_[pulse.wire] = rest_[pulse.wire];
    pulses_.clear();
    ++tick_;
    WriteTick();
    fmt::print(out_, "#{}\n", tick_ + 1);
    out_.flush();
}

}  // namespace orvane::sim
