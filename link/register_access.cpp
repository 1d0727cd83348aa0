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
    LINK_PORT_STATE state;
    state.SavedData = PortInByte(LinkPort(Base, LPT_DATA));
    state.SavedControl = PortInByte(LinkPort(Base, LPT_CONTROL));
    PortOutByte(LinkPort(Base, LPT_CONTROL), LINK_CONTROL_IDLE);
    return state;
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
    const UCHAR status = static_cast<UCHAR>(StatusAndControl & 0xFF);
    const UCHAR control = static_cast<UCHAR>(StatusAndControl >> 8);
    return static_cast<UCHAR>(
        (status >> LINK_SPLIT_STATUS_SHIFT) |
        ((control >> LINK_SPLIT_CONTROL_SHIFT) << LINK_SPLIT_CONTROL_POSITION));
}

VOID LinkWriteCycle(USHORT Base, UCHAR Register, UCHAR Value) {
    const USHORT data = LinkPort(Base, LPT_DATA);
    const USHORT control = LinkPort(Base, LPT_CONTROL);

    PortOutByte(data, LinkRegisterAddress(LINK_ADDR_WRITE, Register));
    SettlingPause();
    LinkStrobeAddress(Base);
    SettlingPause();
    PortOutByte(data, Value);
    SettlingPause();
    PortOutByte(control, LINK_CONTROL_DATA_STROBE);
    SettlingPause();
    PortOutByte(control, LINK_CONTROL_IDLE);
    SettlingPause();
}

UCHAR LinkNibbleReadCycle(USHORT Base, UCHAR Register) {
    const USHORT data = LinkPort(Base, LPT_DATA);
    const USHORT status = LinkPort(Base, LPT_STATUS);
    const USHORT control = LinkPort(Base, LPT_CONTROL);

    PortOutByte(data, LinkRegisterAddress(LINK_ADDR_READ_NIBBLE, Register));
    SettlingPause();
    LinkStrobeAddress(Base);
    SettlingPause();
    PortOutByte(control, LINK_CONTROL_DATA_STROBE);
    SettlingPause();
    const UCHAR lowHalf = PortInByte(status);
    SettlingPause();
    /* The adapter keeps the latched address; only the half-select line changes. */
    PortOutByte(data, LINK_NIBBLE_HIGH_HALF);
    SettlingPause();
    const UCHAR highHalf = PortInByte(status);
    SettlingPause();
    PortOutByte(control, LINK_CONTROL_IDLE);
    SettlingPause();
    return LinkDecodeNibbles(lowHalf, highHalf);
}

UCHAR LinkSplitReadCycle(USHORT Base, UCHAR Register) {
    const USHORT control = LinkPort(Base, LPT_CONTROL);

    LinkAddressPhase(Base, LinkRegisterAddress(LINK_ADDR_READ_SPLIT, Register));
    PortOutByte(control, LINK_CONTROL_DATA_STROBE);
    SettlingPause();
    /* One word read at the status port brings the control port's lines with it. */
    const USHORT lines = PortInWord(LinkPort(Base, LPT_STATUS));
    PortOutByte(control, LINK_CONTROL_IDLE);
    return LinkDecodeSplit(lines);
}

UCHAR LinkByteReadCycle(USHORT Base, UCHAR Register) {
    const USHORT control = LinkPort(Base, LPT_CONTROL);

    LinkAddressPhase(Base, LinkRegisterAddress(LINK_ADDR_READ_BYTE, Register));
    PortOutByte(control, LINK_CONTROL_BYTE_INPUT);
    PortOutByte(control, LINK_CONTROL_BYTE_STROBE);
    SettlingPause();
    const UCHAR value = PortInByte(LinkPort(Base, LPT_DATA));
    /* Drive the data lines again before anything else is written to them. */
    PortOutByte(control, LINK_CONTROL_IDLE);
    return value;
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
    const UCHAR value = PortInByte(LinkPort(Base, LPT_EPP_DATA));
    LinkDriveDataLines(Base);
    LinkDriveDataLines(Base);
    LinkEndEpp(Base);
    return value;
}

/*
 * Interrupts are masked for the whole access so that nothing else can reach
 * the port between the save and the restore.
 */
VOID LinkWriteRegister(USHORT Base, UCHAR Register, UCHAR Value) {
    DisableInterrupts();
    const LINK_PORT_STATE saved = LinkSavePort(Base);
    LinkWriteCycle(Base, Register, Value);
    LinkRestorePort(Base, saved);
    EnableInterrupts();
}

/* The nibble method works on every port, so single registers always use it. */
UCHAR LinkReadRegister(USHORT Base, UCHAR Register) {
    DisableInterrupts();
    const LINK_PORT_STATE saved = LinkSavePort(Base);
    const UCHAR value = LinkNibbleReadCycle(Base, Register);
    LinkRestorePort(Base, saved);
    EnableInterrupts();
    return value;
}

UCHAR LinkPollStatus(USHORT Base, BOOLEAN* Ready) {
    const UCHAR status = PortInByte(LinkPort(Base, LPT_STATUS));
    *Ready = (status & LPT_STATUS_NACK) ? TRUE : FALSE;
    return status;
}
