/*
 * The parallel-port link to the adapter: the port's registers, the link
 * modes, the address byte codes and control values, and single-register
 * access. Only the link touches the parallel port.
 */
#ifndef ORVANE_LINK_LINK_H
#define ORVANE_LINK_LINK_H

#include "platform/types.h"

/* Parallel-port registers, from the base. */
#define LPT_DATA 0
#define LPT_STATUS 1
#define LPT_CONTROL 2
#define LPT_EPP_ADDRESS 3
#define LPT_EPP_DATA 4

/* LPT_STATUS bits. Busy (bit 7) reads inverted. */
#define LPT_STATUS_NERROR 0x08
#define LPT_STATUS_SELECT 0x10
#define LPT_STATUS_PAPER_END 0x20
#define LPT_STATUS_NACK 0x40 /* the adapter's ready line */
#define LPT_STATUS_BUSY 0x80

/* LPT_CONTROL bits. nStrobe, nAutoFd and nSelectIn are driven inverted. */
#define LPT_CONTROL_NSTROBE 0x01
#define LPT_CONTROL_NAUTOFD 0x02
#define LPT_CONTROL_NINIT 0x04
#define LPT_CONTROL_NSELECTIN 0x08
#define LPT_CONTROL_IRQ_ENABLE 0x10
#define LPT_CONTROL_DIRECTION 0x20 /* 1: data lines are inputs */

/* Control values the link writes. */
#define LINK_CONTROL_IDLE 0x04          /* strobes released, data lines driven */
#define LINK_CONTROL_ADDRESS_STROBE 0x06 /* nAutoFd asserted: address latched */
#define LINK_CONTROL_DATA_STROBE 0x05    /* nStrobe asserted */
#define LINK_CONTROL_BYTE_INPUT 0xA4     /* data lines reversed */
#define LINK_CONTROL_BYTE_STROBE 0xA5    /* reversed, nStrobe asserted */
#define LINK_CONTROL_EPP_END_HIGH 0xE4   /* end of an EPP sequence: 0xE4, 0xE0, 0xE4 */
#define LINK_CONTROL_EPP_END_LOW 0xE0    /* nInit pulsed low: EPP mode ends */

/* Link modes, in LinkMode. */
#define LINK_NIBBLE 0
#define LINK_SPLIT 1
#define LINK_BYTE 2
#define LINK_EPP 3

/* Address byte codes; register accesses add the register number. */
#define LINK_ADDR_WRITE 0x10
#define LINK_ADDR_READ_NIBBLE 0x18
#define LINK_ADDR_READ_SPLIT 0x58
#define LINK_ADDR_READ_BYTE 0x88
#define LINK_ADDR_EPP 0x20
#define LINK_ADDR_BLOCK_WRITE 0x00
#define LINK_ADDR_BLOCK_NIBBLE 0x08
#define LINK_ADDR_BLOCK_SPLIT 0x48
#define LINK_ADDR_BLOCK_BYTE 0x88
#define LINK_ADDR_HIGH_NIBBLE 0x40 /* data line 6: the high half of a nibble read */

/* EPP registers of the adapter. */
#define EPP_REG_DMA_DATA 6
#define EPP_REG_ADAPTER_STATUS 7
#define EPP_STATUS_READY_MASK 0x03
#define EPP_STATUS_READY 0x01

typedef struct _LINK_PORT_STATE {
    UCHAR SavedData;
    UCHAR SavedControl;
} LINK_PORT_STATE;

/* Port save and restore around every access. */
LINK_PORT_STATE LinkSavePort(USHORT Base);
VOID LinkRestorePort(USHORT Base, LINK_PORT_STATE State);

/* One register transfer each; callers mask interrupts and save the port. */
VOID LinkWriteCycle(USHORT Base, UCHAR Register, UCHAR Value);
UCHAR LinkNibbleReadCycle(USHORT Base, UCHAR Register);
UCHAR LinkSplitReadCycle(USHORT Base, UCHAR Register);
UCHAR LinkByteReadCycle(USHORT Base, UCHAR Register);
UCHAR LinkEppReadCycle(USHORT Base, UCHAR Register);

/* A whole masked, saved register access. */
VOID LinkWriteRegister(USHORT Base, UCHAR Register, UCHAR Value);
UCHAR LinkReadRegister(USHORT Base, UCHAR Register);

/* One read of LPT_STATUS; *Ready is TRUE when the ready line (nAck) is up. */
UCHAR LinkPollStatus(USHORT Base, BOOLEAN* Ready);

/* The nibble and split decodes, shared by register and block reads. */
UCHAR LinkDecodeNibbles(UCHAR LowHalfStatus, UCHAR HighHalfStatus);
UCHAR LinkDecodeSplit(USHORT StatusAndControl);

#endif /* ORVANE_LINK_LINK_H */
