// The driver's hand on the parallel port, written from the link's step tables
// so that the machine's tests can make every exchange with raw port accesses:
// the address phase, each register cycle, the block routines, and on top of
// them the SCSI handshakes an initiator makes through the controller.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/machine/machine.h"

namespace orvane::sim::testing {

enum class ReadCycle { Nibble, Split, Byte, Epp };

struct CommandResult {
    bool selected = false;
    std::vector<uint8_t> dataIn;
    int status = -1;
    std::vector<uint8_t> messages;
};

class PortHand {
public:
    PortHand(Machine& machine, uint16_t base) : m_(machine), base_(base) {}

    // Processor side.
    void Mask() { m_.InterruptMaskChanged(true); }
    void Unmask() { m_.InterruptMaskChanged(false); }
    uint8_t In(unsigned offset) { return m_.InByte(static_cast<uint16_t>(base_ + offset)); }
    void Out(unsigned offset, uint8_t v) { m_.OutByte(static_cast<uint16_t>(base_ + offset), v); }

    struct Saved {
        uint8_t data;
        uint8_t control;
    };
    Saved Save();
    void Restore(Saved s);

    // One cycle each, with no masking or saving of their own.
    void Address(uint8_t address);
    void WriteCycle(int r, uint8_t value);
    uint8_t ReadCycleOf(ReadCycle kind, int r);

    // The masked, saved frame around one cycle.
    void WriteRegister(int r, uint8_t value);
    uint8_t ReadRegister(int r, ReadCycle kind = ReadCycle::Nibble);

    // Status bit 6 while no strobe is asserted.
    bool Ready() { return In(1) & 0x40; }
    // Polls the ready line with 5 us stalls; false if it never came.
    bool WaitReady(int polls = 100000);

    // Block routines, each in its own masked, saved frame (with the ready
    // wait), as the driver's block wrappers run them.
    void BlockRead(ReadCycle kind, std::span<uint8_t> out, bool prime);
    void BlockReadPaced(std::span<uint8_t> out, bool prime);
    void BlockWrite(bool epp, std::span<const uint8_t> in);

    // SCSI through controller registers.
    uint8_t BusStatus() { return ReadRegister(4); }
    bool WaitFor(int r, uint8_t mask, uint8_t expected, int polls = 20000);
    bool Arbitrate(int ownId);
    bool Select(int target, int ownId);
    void SendByte(uint8_t b);
    uint8_t ReceiveByte();
    // Starts block mode for data in (phase 1) or out (phase 0).
    void StartDma(uint8_t phase);
    void StopDma();

    // Arbitration, selection and the CDB by hand, leaving the target in the
    // phase after the command.
    void Connect(int target, const std::vector<uint8_t>& cdb, int ownId = 7);
    // A whole command by manual handshakes: arbitration, selection, CDB, then
    // whatever phases the target shows until bus free or a stuck bus.
    CommandResult Command(int target, std::vector<uint8_t> cdb,
                          std::span<const uint8_t> dataOut = {}, int ownId = 7);
    void ResetBus(uint32_t holdUs = 30);

private:
    uint8_t Control() { return In(2); }
    void ClearDirection() { Out(2, static_cast<uint8_t>(Control() & ~0x20)); }
    void SetDirection() { Out(2, static_cast<uint8_t>(Control() | 0x20)); }
    void EppReadyWait();
    void ReadyWait(uint32_t turns);

    Machine& m_;
    uint16_t base_;
};

// A command descriptor block from its bytes.
inline std::vector<uint8_t> Cdb(std::initializer_list<uint8_t> bytes) { return bytes; }

}  // namespace orvane::sim::testing
