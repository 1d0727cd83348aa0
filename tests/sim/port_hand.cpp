/*
 * Builds controller access in layers out of single port reads and writes. Offsets 0, 1 and 2 are
 * the port's data, status and control, and EPP cycles use 3 for the address and 4 for data.
 * Address and strobe sequences make register cycles, WriteRegister and ReadRegister frame these
 * with masking and saved port state, and the SCSI handshakes use only those framed calls and
 * stalls. Block transfers need StartDma first and StopDma after, before manual handshakes resume.
 */
#include "port_hand.h"

namespace orvane::sim::testing {

namespace {
// Bounds both ready waits of the block routines, which run with interrupts masked and so must end
// even if ready never comes.
constexpr int kBlockReadyReads = 196607;
}  // namespace

// Braced initialisation runs left to right, so data and control are both read before control is
// overwritten with the idle value 0x04.
PortHand::Saved PortHand::Save() {
    Saved s{In(0), In(2)};
    Out(2, 0x04);
    return s;
}

// Control goes first because a Byte block ends with the direction bit still set; the saved control
// value must be back before the data byte is driven. Bit 3 is set whatever was saved, so 0x04
// returns as 0x0C.
void PortHand::Restore(Saved s) {
    Out(2, static_cast<uint8_t>(s.control | 0x08));
    Out(0, s.data);
}

// The byte must be on the data lines before control bit 1 is pulsed, since the pulse is what marks
// it as an address.
void PortHand::Address(uint8_t address) {
    Out(0, address);
    Out(2, 0x04);
    Out(2, 0x06);
    Out(2, 0x04);
}

// Repeats the address phase with settling pauses between its steps, then puts the value on the
// lines before strobing it with bit 0. Register 3 is addressed as 0x13.
void PortHand::WriteCycle(int r, uint8_t value) {
    Out(0, static_cast<uint8_t>(0x10 + r));
    m_.SettlingPause();
    Out(2, 0x04);
    Out(2, 0x06);
    Out(2, 0x04);
    m_.SettlingPause();
    Out(0, value);
    m_.SettlingPause();
    Out(2, 0x05);
    m_.SettlingPause();
    Out(2, 0x04);
    m_.SettlingPause();
}

uint8_t PortHand::ReadCycleOf(ReadCycle kind, int r) {
    switch (kind) {
    // Status bits 4 to 7 carry the low nibble, then the high one once 0x58 is written under the
    // same strobe. The port inverts status bit 7, hence the 0x88: s1 = 0x20 and s2 = 0xD0 combine
    // to 0xD2 and give 0x5A.
    case ReadCycle::Nibble: {
        Address(static_cast<uint8_t>(0x18 + r));
        Out(2, 0x05);
        const uint8_t s1 = In(1);
        Out(0, 0x58);
        const uint8_t s2 = In(1);
        Out(2, 0x04);
        return static_cast<uint8_t>(((s1 >> 4) | (s2 & 0xF0)) ^ 0x88);
    }
    case ReadCycle::Split: {
        Address(static_cast<uint8_t>(0x58 + r));
        Out(2, 0x05);
        m_.SettlingPause();
        // One word read fetches status in the low byte and control in the high byte. Status gives
        // bits 0 to 4 and control bits 1 to 3 give bits 5 to 7: 0xA8 and 0x06 make 0x15 | 0x60 =
        // 0x75.
        const uint16_t w = m_.InWord(static_cast<uint16_t>(base_ + 1));
        Out(2, 0x04);
        const uint8_t status = w & 0xFF;
        const uint8_t control = w >> 8;
        return static_cast<uint8_t>((status >> 3) | ((control >> 1) << 5));
    }
    case ReadCycle::Byte: {
        Address(static_cast<uint8_t>(0x88 + r));
        // Bit 5 turns the data lines to input before the strobe; the 0x04 at the end turns them
        // back so that Restore can drive data.
        Out(2, 0xA4);
        Out(2, 0xA5);
        m_.SettlingPause();
        const uint8_t v = In(0);
        Out(2, 0x04);
        return v;
    }
    case ReadCycle::Epp: {
        // The direction bit must be clear to write the register number and set to read its value.
        // The closing pulse on control bit 2 ends the EPP exchange, as in the block routines.
        ClearDirection();
        Address(0x20);
        ClearDirection();
        Out(3, static_cast<uint8_t>(r));
        SetDirection();
        const uint8_t v = In(4);
        ClearDirection();
        ClearDirection();
        Out(2, 0xE4);
        Out(2, 0xE0);
        Out(2, 0xE4);
        return v;
    }
    }
    return 0;
}

void PortHand::WriteRegister(int r, uint8_t value) {
    Mask();
    const Saved s = Save();
    WriteCycle(r, value);
    Restore(s);
    Unmask();
}

uint8_t PortHand::ReadRegister(int r, ReadCycle kind) {
    Mask();
    const Saved s = Save();
    const uint8_t v = ReadCycleOf(kind, r);
    Restore(s);
    Unmask();
    return v;
}

// Masks each poll separately, so interrupts can run between polls. The default 100000 polls stall
// for 500 ms in total before giving up.
bool PortHand::WaitReady(int polls) {
    for (int i = 0; i < polls; ++i) {
        Mask();
        const bool ready = Ready();
        if (!ready) m_.Stall(5);
        Unmask();
        if (ready) return true;
    }
    return false;
}

// The caller must already have sent the block's address. It returns nothing, so running out of
// turns looks the same to the caller as ready.
void PortHand::ReadyWait(uint32_t turns) {
    for (int i = 0; i < kBlockReadyReads; ++i) {
        if (In(1) & 0x40) return;
        m_.CountdownLoop(turns);
    }
}

void PortHand::EppReadyWait() {
    for (int i = 0; i < kBlockReadyReads; ++i) {
        ClearDirection();
        Out(3, 7);
        SetDirection();
        const uint8_t v = In(4);
        ClearDirection();
        // Register 7 must show bit 0 set and bit 1 clear: 0x05 passes, 0x03 does not.
        if ((v & 3) == 1) return;
        m_.CountdownLoop(128);
    }
}

void PortHand::BlockRead(ReadCycle kind, std::span<uint8_t> out, bool prime) {
    Mask();
    const Saved s = Save();
    // A strobe cycle whose reads are thrown away, moving the link on by one byte before the block
    // starts.
    if (prime) {
        Address(0x08);
        In(1);
        Out(2, 0x05);
        m_.SettlingPause();
        In(1);
        Out(2, 0x04);
    }
    // Lengths are rounded down to even for every cycle kind: 513 bytes give 256 pairs, and the
    // last byte stays untouched.
    const size_t pairs = out.size() / 2;
    switch (kind) {
    case ReadCycle::Nibble:
        Address(0x08);
        ReadyWait(240);
        // The second byte of a pair is read high nibble first, because 0x48 has already selected
        // that half. Two data writes thus serve two bytes, and 0x08 leaves the low half selected
        // for the next pair.
        for (size_t p = 0; p < pairs; ++p) {
            Out(2, 0x05);
            m_.SettlingPause();
            const uint8_t s1 = In(1);
            Out(0, 0x48);
            const uint8_t s2 = In(1);
            Out(2, 0x04);
            Out(2, 0x05);
            out[2 * p] = static_cast<uint8_t>(((s1 >> 4) | (s2 & 0xF0)) ^ 0x88);
            const uint8_t s3 = In(1);
            Out(0, 0x08);
            m_.SettlingPause();
            const uint8_t s4 = In(1);
            Out(2, 0x04);
            out[2 * p + 1] = static_cast<uint8_t>(((s3 & 0xF0) | (s4 >> 4)) ^ 0x88);
        }
        break;
    case ReadCycle::Split: {
        const auto decode = [](uint16_t w) {
            return static_cast<uint8_t>(((w & 0xFF) >> 3) | (((w >> 8) >> 1) << 5));
        };
        Address(0x48);
        ReadyWait(240);
        for (size_t p = 0; p < pairs; ++p) {
            Out(2, 0x05);
            for (int i = 0; i < 5; ++i) m_.SettlingPause();
            const uint16_t w1 = m_.InWord(static_cast<uint16_t>(base_ + 1));
            Out(2, 0x04);
            m_.SettlingPause();
            Out(2, 0x05);
            out[2 * p] = decode(w1);
            const uint16_t w2 = m_.InWord(static_cast<uint16_t>(base_ + 1));
            Out(2, 0x04);
            m_.SettlingPause();
            out[2 * p + 1] = decode(w2);
        }
        break;
    }
    case ReadCycle::Byte:
        Address(0x88);
        Out(2, 0xA4);
        ReadyWait(240);
        for (size_t p = 0; p < 2 * pairs; ++p) {
            Out(2, 0xA5);
            m_.SettlingPause();
            out[p] = In(0);
            Out(2, 0xA4);
        }
        break;
    case ReadCycle::Epp:
        ClearDirection();
        Address(0x20);
        EppReadyWait();
        ClearDirection();
        // Selects register 6 once; the whole block then streams through offset 4.
        Out(3, 6);
        SetDirection();
        m_.InBytes(static_cast<uint16_t>(base_ + 4), out.data(), static_cast<uint32_t>(2 * pairs));
        ClearDirection();
        Out(2, 0xE4);
        Out(2, 0xE0);
        Out(2, 0xE4);
        break;
    }
    Restore(s);
    Unmask();
}

void PortHand::BlockReadPaced(std::span<uint8_t> out, bool prime) {
    Mask();
    const Saved s = Save();
    if (prime) {
        Address(0x08);
        In(1);
        Out(2, 0x05);
        m_.SettlingPause();
        In(1);
        Out(2, 0x04);
    }
    // Addresses and waits for ready before every byte, so a target slower than the strobes is not
    // outrun. Odd lengths work here.
    for (uint8_t& byte : out) {
        Address(0x08);
        bool ready = false;
        for (int i = 0; i < 229376 && !ready; ++i) {
            ready = In(1) & 0x40;
            if (!ready) m_.CountdownLoop(32);
        }
        // Leaves the loop rather than the method, so the port is still restored and unmasked; the
        // remaining bytes keep their old contents.
        if (!ready) break;
        Out(2, 0x05);
        m_.SettlingPause();
        const uint8_t s1 = In(1);
        Out(0, 0x48);
        const uint8_t s2 = In(1);
        Out(2, 0x04);
        byte = static_cast<uint8_t>(((s1 >> 4) | (s2 & 0xF0)) ^ 0x88);
    }
    Restore(s);
    Unmask();
}

void PortHand::BlockWrite(bool epp, std::span<const uint8_t> in) {
    Mask();
    const Saved s = Save();
    if (epp) {
        ClearDirection();
        Address(0x20);
        EppReadyWait();
        ClearDirection();
        Out(3, 6);
        m_.OutBytes(static_cast<uint16_t>(base_ + 4), in.data(), static_cast<uint32_t>(in.size()));
        ClearDirection();
        Out(2, 0xE4);
        Out(2, 0xE0);
        Out(2, 0xE4);
    } else {
        // Each byte must be on the data lines before its strobe; ready is checked once for the
        // whole block.
        Address(0x00);
        ReadyWait(128);
        for (uint8_t b : in) {
            Out(0, b);
            Out(2, 0x05);
            Out(2, 0x04);
        }
    }
    Restore(s);
    Unmask();
}

// Every poll is a full framed register read, with interrupts open during the stall. The default
// 20000 polls stall for at least 100 ms.
bool PortHand::WaitFor(int r, uint8_t mask, uint8_t expected, int polls) {
    for (int i = 0; i < polls; ++i) {
        if ((ReadRegister(r) & mask) == expected) return true;
        m_.Stall(5);
    }
    return false;
}

// On success register 2 keeps 0x21 for Select to clear; on failure registers 2 and 1 are both
// released here.
bool PortHand::Arbitrate(int ownId) {
    WriteRegister(3, 0);
    WriteRegister(0, static_cast<uint8_t>(1u << ownId));
    WriteRegister(2, 0x21);
    m_.Stall(5);
    if (WaitFor(1, 0x20, 0x00)) {
        m_.Stall(5);
        if (ReadRegister(0) >= (1u << ownId)) return true;
    }
    WriteRegister(2, 0);
    WriteRegister(1, 0);
    return false;
}

bool PortHand::Select(int target, int ownId) {
    // Both ids go on the bus: target 1 with host 7 gives 0x82.
    WriteRegister(0, static_cast<uint8_t>((1u << target) | (1u << ownId)));
    // SEL and BSY are asserted before register 2 ends arbitration, so the bus never looks free in
    // between. Writing 0x05 then drops BSY, leaving the target to answer with its own.
    WriteRegister(1, 0x0D);
    m_.Stall(5);
    WriteRegister(2, 0);
    WriteRegister(4, 0);
    WriteRegister(1, 0x05);
    if (!WaitFor(4, 0x40, 0x40)) {
        WriteRegister(1, 0);
        return false;
    }
    m_.Stall(20);
    WriteRegister(1, 0x01);
    m_.Stall(5);
    return true;
}

void PortHand::SendByte(uint8_t b) {
    WriteRegister(0, b);
    // Waits for REQ with I/O clear before raising ACK, then for REQ to fall before dropping it.
    // Register 3 must already hold the phase.
    if (WaitFor(4, 0x24, 0x20, 100000)) WriteRegister(1, 0x11);
    if (WaitFor(4, 0x20, 0x00, 100000)) WriteRegister(1, 0x01);
}

uint8_t PortHand::ReceiveByte() {
    // Returned if no byte comes, though a real byte can also be 0xFF. The byte is read before ACK,
    // after which the target may change it.
    uint8_t b = 0xFF;
    if (WaitFor(4, 0x24, 0x24, 100000)) {
        b = ReadRegister(0);
        WriteRegister(1, 0x11);
    }
    WaitFor(4, 0x20, 0x00, 100000);
    WriteRegister(1, 0x00);
    return b;
}

// The phase is in register 3 before block mode starts through register 2; the other steps are the
// same in both directions.
void PortHand::StartDma(uint8_t phase) {
    WriteRegister(3, phase);
    WriteRegister(1, 0x01);
    WriteRegister(2, 0x22);
    WriteRegister(5, 0xFF);
    ReadRegister(7);
}

void PortHand::StopDma() {
    ReadRegister(5);
    ReadRegister(7);
    WriteRegister(2, 0);
    WriteRegister(1, 0);
}

void PortHand::Connect(int target, const std::vector<uint8_t>& cdb, int ownId) {
    Arbitrate(ownId);
    Select(target, ownId);
    for (uint8_t b : cdb) {
        WaitFor(4, 0x20, 0x20);
        WriteRegister(3, 2);
        SendByte(b);
    }
    // Waits for the REQ that follows the last command byte, so the target has reached its next
    // phase on return.
    WaitFor(4, 0x20, 0x20);
}

CommandResult PortHand::Command(int target, std::vector<uint8_t> cdb,
                                std::span<const uint8_t> dataOut, int ownId) {
    CommandResult result;
    Arbitrate(ownId);
    result.selected = Select(target, ownId);
    if (!result.selected) return result;
    size_t sent = 0;
    size_t written = 0;
    for (int guard = 0; guard < 1 << 22; ++guard) {
        // No REQ within the wait: the bus is free, or the target hangs.
        if (!WaitFor(4, 0x20, 0x20, 2000)) break;
        // Bits 2 to 4 of the status are I/O, C/D and MSG: 0x68 shifts to 0x1A, whose low three
        // bits give phase 2, command.
        const uint8_t phase = (BusStatus() >> 2) & 7;
        switch (phase) {
        case 2:
            WriteRegister(3, 2);
            // A target that asks for more bytes than were given gets zeros, which keeps the
            // handshake going; data out does the same.
            SendByte(sent < cdb.size() ? cdb[sent] : 0);
            ++sent;
            break;
        case 0:
            WriteRegister(3, 0);
            SendByte(written < dataOut.size() ? dataOut[written] : 0);
            ++written;
            break;
        case 1:
            WriteRegister(3, 1);
            result.dataIn.push_back(ReceiveByte());
            break;
        case 3:
            WriteRegister(3, 3);
            result.status = ReceiveByte();
            break;
        case 7:
            WriteRegister(3, 7);
            result.messages.push_back(ReceiveByte());
            break;
        default:
            WriteRegister(3, phase);
            SendByte(0x07);
            break;
        }
        // BSY has dropped, so the command is over and the next REQ wait can be skipped.
        if (!(BusStatus() & 0x40)) break;
    }
    return result;
}

void PortHand::ResetBus(uint32_t holdUs) {
    WriteRegister(1, 0x80);
    m_.Stall(holdUs);
    WriteRegister(1, 0x00);
    m_.Stall(1000);
    // Register 7 is read for its effect on the controller, to clear the interrupt that bit 4
    // reports.
    if (ReadRegister(5) & 0x10) ReadRegister(7);
}

}  // namespace orvane::sim::testing
