/*
 * The port-level steps every link routine is built from: the port numbers
 * from the base, the address phase, and the read-modify-write of the data
 * direction bit. Only link/ includes this.
 */
#ifndef ORVANE_LINK_PORT_ACCESS_H
#define ORVANE_LINK_PORT_ACCESS_H

#include "link/link.h"
#include "platform/processor.h"

/* Bits 0 to 2 of an address byte name the register; the rest is the code. */
#define LINK_ADDR_REGISTER_MASK 0x07

static inline USHORT LinkPort(USHORT Base, USHORT Offset) {
    return static_cast<USHORT>(Base + Offset);
}

/*
 * The register number is kept to its three bits so that it can never turn
 * one transfer code into another (register 8 on a nibble read would make the
 * EPP code).
 */
static inline UCHAR LinkRegisterAddress(UCHAR Code, UCHAR Register) {
    return static_cast<UCHAR>(Code | (Register & LINK_ADDR_REGISTER_MASK));
}

/* One pulse on nAutoFd: the adapter latches what the data lines carry. */
static inline VOID LinkStrobeAddress(USHORT Base) {
    const USHORT Control = LinkPort(Base, LPT_CONTROL);
    PortOutByte(Control, LINK_CONTROL_IDLE);
    PortOutByte(Control, LINK_CONTROL_ADDRESS_STROBE);
    PortOutByte(Control, LINK_CONTROL_IDLE);
}

/* The address phase without settling pauses, as the fast cycles run it. */
static inline VOID LinkAddressPhase(USHORT Base, UCHAR Address) {
    PortOutByte(LinkPort(Base, LPT_DATA), Address);
    LinkStrobeAddress(Base);
}

/*
 * The direction bit is changed by reading the control port back and
 * rewriting it, so that the other lines keep whatever the EPP hardware has
 * made of them.
 */
static inline VOID LinkDriveDataLines(USHORT Base) {
    const USHORT Control = LinkPort(Base, LPT_CONTROL);
    PortOutByte(Control, static_cast<UCHAR>(PortInByte(Control) & ~LPT_CONTROL_DIRECTION));
}

static inline VOID LinkReleaseDataLines(USHORT Base) {
    const USHORT Control = LinkPort(Base, LPT_CONTROL);
    PortOutByte(Control, static_cast<UCHAR>(PortInByte(Control) | LPT_CONTROL_DIRECTION));
}

/* nInit pulsed low takes the adapter out of EPP mode and back to idle. */
static inline VOID LinkEndEpp(USHORT Base) {
    const USHORT Control = LinkPort(Base, LPT_CONTROL);
    PortOutByte(Control, LINK_CONTROL_EPP_END_HIGH);
    PortOutByte(Control, LINK_CONTROL_EPP_END_LOW);
    PortOutByte(Control, LINK_CONTROL_EPP_END_HIGH);
}

#endif /* ORVANE_LINK_PORT_ACCESS_H */
