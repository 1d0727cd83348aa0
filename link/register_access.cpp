/*
 * One controller register at a time across the parallel port: the port state
 * saved and put back around every access, the write cycle, the four read
 * cycles (one per link mode) and the ready-line poll.
 *
 * The settling pauses stand exactly where the adapter needs its lines to
 * settle: after every step of the write and nibble cycles, and only before
 * the read in the split and byte cycles. The EPP cycle needs none, the port
 * hardware runs its own handshake.
 */
#include "link/link.h"
#include "link/port_access.h"
#include "platform/processor.h"

/* Written to LPT_DATA between the halves of a nibble read: bit 6 selects the high half. */
#define LINK_NIBBLE_HIGH_HALF (LINK_ADDR_READ_NIBBLE | LINK_ADDR_HIGH_NIBBLE)

/*
 * The port inverts the Busy line, which carries bit 3 of the byte in the low
 * half and bit 7 in the high half.
 */
#define LINK_NIBBLE_BUSY_INVERSION 0x88

/* Split read: status bits 3-7 give bits 0-4, control bits 1-3 give bits 5-7. */
#define LINK_SPLIT_STATUS_SHIFT 3
#define LINK_SPLIT_CONTROL_SHIFT 1
#define LINK_SPLIT_CONTROL_POSITION 5

LINK_PORT_STATE LinkSavePort(USHORT Base) {
    LINK_PORT_STATE State;
    State.SavedData = PortInByte(LinkPort(Base, LPT_DATA));
    State.SavedControl = PortInByte(LinkPort(Base, LPT_CONTROL));
    PortOutByte(LinkPort(Base, LPT_CONTROL), LINK_CONTROL_IDLE);
    return State;
}

/*
 * Control goes back first and always with nSelectIn asserted: the adapter
 * ignores the lines while deselected, so putting the old data byte back
 * afterwards cannot be taken for a transfer.
 */
VOID LinkRestorePort(USHORT Base, LINK_PORT_STATE State) {
    PortOutByte(LinkPort(Base, LPT_CONTROL),
                static_cast<UCHAR>(State.SavedControl | LPT_CONTROL_NSELECTIN));
    PortOutByte(LinkPort(Base, LPT_DATA), State.SavedData);
}

UCHAR LinkDecodeNibbles(UCHAR LowHalfStatus, UCHAR HighHalfStatus) {
    return static_cast<UCHAR>(((LowHalfStatus >> 4) | (HighHalfStatus & 0xF0)) ^
                              LINK_NIBBLE_BUSY_INVERSION);
}

UCHAR LinkDecodeSplit(USHORT StatusAndControl) {
    const UCHAR Status = static_cast<UCHAR>(StatusAndControl & 0xFF);
    const UCHAR Control = static_cast<UCHAR>(StatusAndControl >> 8);
    return static_cast<UCHAR>(
        (Status >> LINK_SPLIT_STATUS_SHIFT) |
        ((Control >> LINK_SPLIT_CONTROL_SHIFT) << LINK_SPLIT_CONTROL_POSITION));
}

VOID LinkWriteCycle(USHORT Base, UCHAR Register, UCHAR Value) {
    const USHORT Data = LinkPort(Base, LPT_DATA);
    const USHORT Control = LinkPort(Base, LPT_CONTROL);

    PortOutByte(Data, LinkRegisterAddress(LINK_ADDR_WRITE, Register));
    SettlingPause();
    LinkStrobeAddress(Base);
    SettlingPause();
    PortOutByte(Data, Value);
    SettlingPause();
    PortOutByte(Control, LINK_CONTROL_DATA_STROBE);
    SettlingPause();
    PortOutByte(Control, LINK_CONTROL_IDLE);
    SettlingPause();
}

UCHAR LinkNibbleReadCycle(USHORT Base, UCHAR Register) {
    const USHORT Data = LinkPort(Base, LPT_DATA);
    const USHORT Status = LinkPort(Base, LPT_STATUS);
    const USHORT Control = LinkPort(Base, LPT_CONTROL);

    PortOutByte(Data, LinkRegisterAddress(LINK_ADDR_READ_NIBBLE, Register));
    SettlingPause();
    LinkStrobeAddress(Base);
    SettlingPause();
    PortOutByte(Control, LINK_CONTROL_DATA_STROBE);
    SettlingPause();
    const UCHAR LowHalf = PortInByte(Status);
    SettlingPause();
    /* The adapter keeps the latched address; only the half-select line changes. */
    PortOutByte(Data, LINK_NIBBLE_HIGH_HALF);
    SettlingPause();
    const UCHAR HighHalf = PortInByte(Status);
    SettlingPause();
    PortOutByte(Control, LINK_CONTROL_IDLE);
    SettlingPause();
    return LinkDecodeNibbles(LowHalf, HighHalf);
}

UCHAR LinkSplitReadCycle(USHORT Base, UCHAR Register) {
    const USHORT Control = LinkPort(Base, LPT_CONTROL);

    LinkAddressPhase(Base, LinkRegisterAddress(LINK_ADDR_READ_SPLIT, Register));
    PortOutByte(Control, LINK_CONTROL_DATA_STROBE);
    SettlingPause();
    /* One word read at the status port brings the control port's lines with it. */
    const USHORT Lines = PortInWord(LinkPort(Base, LPT_STATUS));
    PortOutByte(Control, LINK_CONTROL_IDLE);
    return LinkDecodeSplit(Lines);
}

UCHAR LinkByteReadCycle(USHORT Base, UCHAR Register) {
    const USHORT Control = LinkPort(Base, LPT_CONTROL);

    LinkAddressPhase(Base, LinkRegisterAddress(LINK_ADDR_READ_BYTE, Register));
    PortOutByte(Control, LINK_CONTROL_BYTE_INPUT);
    PortOutByte(Control, LINK_CONTROL_BYTE_STROBE);
    SettlingPause();
    const UCHAR Value = PortInByte(LinkPort(Base, LPT_DATA));
    /* Drive the data lines again before anything else is written to them. */
    PortOutByte(Control, LINK_CONTROL_IDLE);
    return Value;
}

/*
 * Leaves the control port at 0xE4 (data lines released); the next cycle
 * starts by driving them again, and LinkRestorePort overwrites it in any case.
 */
UCHAR LinkEppReadCycle(USHORT Base, UCHAR Register) {
    LinkDriveDataLines(Base);
    LinkAddressPhase(Base, LINK_ADDR_EPP);
    LinkDriveDataLines(Base);
    PortOutByte(LinkPort(Base, LPT_EPP_ADDRESS), static_cast<UCHAR>(Register & LINK_ADDR_REGISTER_MASK));
    LinkReleaseDataLines(Base);
    const UCHAR Value = PortInByte(LinkPort(Base, LPT_EPP_DATA));
    LinkDriveDataLines(Base);
    LinkDriveDataLines(Base);
    LinkEndEpp(Base);
    return Value;
}

/*
 * Interrupts are masked for the whole access so that nothing else can reach
 * the port between the save and the restore.
 */
VOID LinkWriteRegister(USHORT Base, UCHAR Register, UCHAR Value) {
    DisableInterrupts();
    const LINK_PORT_STATE Saved = LinkSavePort(Base);
    LinkWriteCycle(Base, Register, Value);
    LinkRestorePort(Base, Saved);
    EnableInterrupts();
}

/* The nibble method works on every port, so single registers always use it. */
UCHAR LinkReadRegister(USHORT Base, UCHAR Register) {
    DisableInterrupts();
    const LINK_PORT_STATE Saved = LinkSavePort(Base);
    const UCHAR Value = LinkNibbleReadCycle(Base, Register);
    LinkRestorePort(Base, Saved);
    EnableInterrupts();
    return Value;
}

UCHAR LinkPollStatus(USHORT Base, BOOLEAN* Ready) {
    const UCHAR Status = PortInByte(LinkPort(Base, LPT_STATUS));
    *Ready = (Status & LPT_STATUS_NACK) ? TRUE : FALSE;
    return Status;
}
