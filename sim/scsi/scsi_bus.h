// The SCSI bus: every signal is the wired-OR of what each device drives.
// A device owns one drive slot and changes only its own; the bus notes that
// something changed so that every device gets to react before time moves on.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "scsi/bus_phase.h"

namespace orvane::sim {

namespace line {
// The control lines sit in the bit positions of the controller's bus status
// register, so that reading it is a mask; ATN and ACK, which it does not
// show, sit above.
constexpr uint16_t kSel = 1u << 1;
constexpr uint16_t kIo = 1u << 2;
constexpr uint16_t kCd = 1u << 3;
constexpr uint16_t kMsg = 1u << 4;
constexpr uint16_t kReq = 1u << 5;
constexpr uint16_t kBsy = 1u << 6;
constexpr uint16_t kRst = 1u << 7;
constexpr uint16_t kAtn = 1u << 8;
constexpr uint16_t kAck = 1u << 9;
constexpr uint16_t kPhaseLines = kMsg | kCd | kIo;
constexpr uint16_t kBusStatusLines = 0xFE;
}  // namespace line

// MSG, C/D, I/O of a set of lines as the phase they show, and back.
constexpr scsi::BusPhase PhaseOf(uint16_t lines) {
    return static_cast<scsi::BusPhase>(((lines & line::kMsg) ? 4 : 0) | ((lines & line::kCd) ? 2 : 0) |
                                       ((lines & line::kIo) ? 1 : 0));
}
constexpr uint16_t PhaseLines(scsi::BusPhase phase) {
    const auto bits = static_cast<uint8_t>(phase);
    return static_cast<uint16_t>(((bits & 4) ? line::kMsg : 0) | ((bits & 2) ? line::kCd : 0) |
                                 ((bits & 1) ? line::kIo : 0));
}

// Drive slots: the adapter's controller, one per target id, the rival
// initiator, and the hung device that holds BSY.
enum class Slot : uint8_t { Controller = 0, Target0 = 1, Rival = 9, Holder = 10, Rogue = 11, Count = 12 };
constexpr Slot TargetSlot(int id) { return static_cast<Slot>(1 + id); }

class ScsiBus {
public:
    uint16_t Lines() const { return lines_; }
    uint8_t Data() const { return data_; }
    bool Asserted(uint16_t mask) const { return (lines_ & mask) != 0; }
    // Data bus parity: asserted so that the nine lines carry an odd count,
    // and released with the data lines when nobody drives them.
    bool Parity() const { return dataDriven_ && (std::popcount(data_) % 2 == 0); }

    // What one device drives. Returns true when the bus changed.
    bool Drive(Slot slot, uint16_t lines) {
        auto& d = drives_[static_cast<size_t>(slot)];
        if (d.lines == lines) return false;
        d.lines = lines;
        Combine(slot);
        return true;
    }
    bool DriveData(Slot slot, bool drive, uint8_t data) {
        auto& d = drives_[static_cast<size_t>(slot)];
        if (d.drivesData == drive && (!drive || d.data == data)) return false;
        d.drivesData = drive;
        d.data = data;
        Combine(slot);
        return true;
    }
    // Lines and data together, with one recombination.
    bool Set(Slot slot, uint16_t lines, bool driveData, uint8_t data) {
        auto& d = drives_[static_cast<size_t>(slot)];
        if (!driveData) data = 0;
        if (d.lines == lines && d.drivesData == driveData && d.data == data) return false;
        d.lines = lines;
        d.drivesData = driveData;
        d.data = data;
        Combine(slot);
        return true;
    }
    uint16_t LinesOf(Slot slot) const { return drives_[static_cast<size_t>(slot)].lines; }
    bool DrivesData(Slot slot) const { return drives_[static_cast<size_t>(slot)].drivesData; }
    // Lines asserted by anyone but this device. The controller asks on
    // every reaction, so its answer is kept up to date by each change.
    uint16_t LinesExcept(Slot slot) const {
        if (slot == Slot::Controller) return exceptController_;
        uint16_t others = 0;
        for (uint16_t rest = driving_; rest; rest &= rest - 1) {
            const size_t i = static_cast<size_t>(std::countr_zero(rest));
            if (i != static_cast<size_t>(slot)) others |= drives_[i].lines;
        }
        return others;
    }

    // Bumped on every change; devices compare it to know whether to look again.
    uint64_t Generation() const { return generation_; }

private:
    struct DriveState {
        uint16_t lines = 0;
        bool drivesData = false;
        uint8_t data = 0;
    };
    // Only the slots that drive something are combined: two or three
    // devices at most are on the bus at once, of eleven slots.
    void Combine(Slot changed) {
        const auto bit = static_cast<uint16_t>(1u << static_cast<unsigned>(changed));
        const DriveState& c = drives_[static_cast<size_t>(changed)];
        if (c.lines != 0 || c.drivesData)
            driving_ |= bit;
        else
            driving_ &= static_cast<uint16_t>(~bit);
        uint16_t others = 0;
        uint8_t data = 0;
        bool driven = false;
        for (uint16_t rest = driving_ & ~1u; rest; rest &= rest - 1) {
            const auto& d = drives_[static_cast<size_t>(std::countr_zero(rest))];
            others |= d.lines;
            if (d.drivesData) {
                data |= d.data;
                driven = true;
            }
        }
        const DriveState& controller = drives_[static_cast<size_t>(Slot::Controller)];
        exceptController_ = others;
        lines_ = others | controller.lines;
        data_ = controller.drivesData ? static_cast<uint8_t>(data | controller.data) : data;
        dataDriven_ = driven || controller.drivesData;
        ++generation_;
    }
    static_assert(static_cast<size_t>(Slot::Count) <= 16, "a slot is a bit of a 16-bit mask");
    std::array<DriveState, static_cast<size_t>(Slot::Count)> drives_{};
    uint16_t driving_ = 0;  // slots that drive a line or the data lines
    uint16_t exceptController_ = 0;
    uint16_t lines_ = 0;
    uint8_t data_ = 0;
    bool dataDriven_ = false;
    uint64_t generation_ = 0;
};

}  // namespace orvane::sim
