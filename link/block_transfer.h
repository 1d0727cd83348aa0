/* Data blocks across the link, and the byte-by-byte reads. */
#ifndef ORVANE_LINK_BLOCK_TRANSFER_H
#define ORVANE_LINK_BLOCK_TRANSFER_H

#include "frame/records.h"

#define LINK_READY_POLLS 196607
#define LINK_PACED_READY_POLLS 229376
#define LINK_HANDSHAKE_POLLS 501
#define LINK_READ_WAIT_TURNS 240
#define LINK_WRITE_WAIT_TURNS 128
#define LINK_EPP_WAIT_TURNS 128
#define LINK_PACED_WAIT_TURNS 32
/*
 * The wait for each byte of a checked read: far longer than a target takes
 * between two bytes of one block, short enough that a target that has ended
 * its data costs little more than one block of polls with interrupts held.
 */
#define LINK_CHECKED_READY_POLLS 64

/* A register setting for LinkHandshakeReadBytes. */
typedef struct _LINK_REGISTER_SETTING {
    UCHAR Register;
    UCHAR Value;
} LINK_REGISTER_SETTING;

/*
 * The bits of the controller's bus status register a handshaked read looks
 * at: the request bit, the phase lines that must show the data-in phase
 * (MSG among them or not, as the caller decides), and the line that shows
 * the target still connected when it lets go of the byte.
 */
typedef struct _LINK_HANDSHAKE_LINES {
    UCHAR Request;
    UCHAR PhaseMask;
    UCHAR Phase;
    UCHAR Connected;
} LINK_HANDSHAKE_LINES;

ULONG LinkBlockRead(USHORT Base, PUCHAR Buffer, ULONG Count, UCHAR FirstBlock,
                    BLOCK_READ_ROUTINE Routine, UCHAR Paced);
/*
 * A block read one byte at a time against the ready line, each byte taken
 * only once the adapter shows it: returns the bytes not read, the rest from
 * the first byte that did not come within its wait. Epp: the link is in EPP
 * mode; otherwise the nibble block read, which every port has.
 */
ULONG LinkBlockReadChecked(USHORT Base, PUCHAR Buffer, ULONG Count, UCHAR FirstBlock, UCHAR Epp);
VOID LinkBlockWrite(USHORT Base, const UCHAR* Buffer, ULONG Count, BLOCK_WRITE_ROUTINE Routine);
/*
 * Returns the bytes it stored: fewer than Count when the target stopped
 * offering them. *Completed is how many of them came before the first byte
 * whose REQ never dropped (all of them when none hung): a byte the target
 * hung on, and what was read after it, may be no byte it sent. A byte whose
 * REQ dropped with the target no longer connected (a reset or a drop-off cut
 * its handshake short) is not counted, and ends the read.
 */
ULONG LinkHandshakeReadBytes(USHORT Base, UCHAR DataRegister, LINK_REGISTER_SETTING AckAssert,
                             LINK_REGISTER_SETTING AckRelease, UCHAR BusStatusRegister,
                             LINK_HANDSHAKE_LINES Lines, ULONG Count, PUCHAR Buffer,
                             PULONG Completed);

/* Table routines. */
VOID BlockReadNibble(USHORT Base, PUCHAR Buffer, ULONG Pairs);
VOID BlockReadSplit(USHORT Base, PUCHAR Buffer, ULONG Pairs);
VOID BlockReadByte(USHORT Base, PUCHAR Buffer, ULONG Pairs);
VOID BlockReadEpp(USHORT Base, PUCHAR Buffer, ULONG Pairs);
VOID BlockWriteStrobed(USHORT Base, const UCHAR* Buffer, ULONG Count);
VOID BlockWriteEpp(USHORT Base, const UCHAR* Buffer, ULONG Count);

VOID BlockReadPrime(USHORT Base);
ULONG BlockReadNibblePaced(USHORT Base, PUCHAR Buffer, ULONG Count);
ULONG BlockReadNibbleChecked(USHORT Base, PUCHAR Buffer, ULONG Count);
ULONG BlockReadEppChecked(USHORT Base, PUCHAR Buffer, ULONG Count);

#endif /* ORVANE_LINK_BLOCK_TRANSFER_H */
