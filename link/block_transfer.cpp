/*
 * Data blocks across the link. While a block moves, the controller runs the
 * SCSI handshake by itself (DMA mode); these routines only wait for the
 * adapter's ready line and move the bytes at the speed of the link mode.
 * The table routines run only inside LinkBlockRead and LinkBlockWrite,
 * which mask interrupts and save the port around them.
 *
 * A ready wait that runs out is not an error here: the transfer goes ahead
 * and the data phase judges the outcome.
 */
#include "link/block_transfer.h"

#include "link/link.h"
#include "link/port_access.h"
#include "platform/processor.h"

/* Data lines during a block nibble read: bit 6 picks the half shown on the status lines. */
#define LINK_BLOCK_LOW_HALF LINK_ADDR_BLOCK_NIBBLE
#define LINK_BLOCK_HIGH_HALF (LINK_ADDR_BLOCK_NIBBLE | LINK_ADDR_HIGH_NIBBLE)

/* The split read needs its lines settled longer before the first word of a pair. */
#define LINK_SPLIT_FIRST_WORD_PAUSES 5

/*
 * The ready line is nAck on the status port. The pause stands only between
 * two reads, so a wait that succeeds at once costs a single read.
 */
static BOOLEAN LinkWaitForReadyLine(USHORT Base, ULONG PollLimit, ULONG PauseTurns) {
    const USHORT Status = LinkPort(Base, LPT_STATUS);
    for (ULONG Poll = 0; Poll < PollLimit; ++Poll) {
        if (PortInByte(Status) & LPT_STATUS_NACK) return TRUE;
        if (Poll + 1 < PollLimit) CountdownLoop(PauseTurns);
    }
    return FALSE;
}

/* In EPP mode readiness is read from the adapter's status register over EPP cycles. */
static VOID LinkWaitForEppReady(USHORT Base) {
    for (ULONG Poll = 0; Poll < LINK_READY_POLLS; ++Poll) {
        LinkDriveDataLines(Base);
        PortOutByte(LinkPort(Base, LPT_EPP_ADDRESS), EPP_REG_ADAPTER_STATUS);
        LinkReleaseDataLines(Base);
        const UCHAR AdapterStatus = PortInByte(LinkPort(Base, LPT_EPP_DATA));
        LinkDriveDataLines(Base);
        if ((AdapterStatus & EPP_STATUS_READY_MASK) == EPP_STATUS_READY) return;
        CountdownLoop(LINK_EPP_WAIT_TURNS);
    }
}

VOID BlockWriteStrobed(USHORT Base, const UCHAR* Buffer, ULONG Count) {
    const USHORT Data = LinkPort(Base, LPT_DATA);
    const USHORT Control = LinkPort(Base, LPT_CONTROL);

    LinkAddressPhase(Base, LINK_ADDR_BLOCK_WRITE);
    (VOID) LinkWaitForReadyLine(Base, LINK_READY_POLLS, LINK_WRITE_WAIT_TURNS);
    for (ULONG Index = 0; Index < Count; ++Index) {
        PortOutByte(Data, Buffer[Index]);
        PortOutByte(Control, LINK_CONTROL_DATA_STROBE);
        PortOutByte(Control, LINK_CONTROL_IDLE);
    }
}

/*
 * The data lines alternate between the low-half and high-half selects, so
 * each byte's first status read is the half the lines already show: the
 * first byte of a pair comes low half first, the second high half first.
 */
VOID BlockReadNibble(USHORT Base, PUCHAR Buffer, ULONG Pairs) {
    const USHORT Data = LinkPort(Base, LPT_DATA);
    const USHORT Status = LinkPort(Base, LPT_STATUS);
    const USHORT Control = LinkPort(Base, LPT_CONTROL);

    LinkAddressPhase(Base, LINK_ADDR_BLOCK_NIBBLE);
    (VOID) LinkWaitForReadyLine(Base, LINK_READY_POLLS, LINK_READ_WAIT_TURNS);
    for (ULONG Pair = 0; Pair < Pairs; ++Pair) {
        PortOutByte(Control, LINK_CONTROL_DATA_STROBE);
        SettlingPause();
        const UCHAR FirstLow = PortInByte(Status);
        PortOutByte(Data, LINK_BLOCK_HIGH_HALF);
        const UCHAR FirstHigh = PortInByte(Status);
        PortOutByte(Control, LINK_CONTROL_IDLE);
        PortOutByte(Control, LINK_CONTROL_DATA_STROBE);
        *Buffer++ = LinkDecodeNibbles(FirstLow, FirstHigh);

        const UCHAR SecondHigh = PortInByte(Status);
        PortOutByte(Data, LINK_BLOCK_LOW_HALF);
        SettlingPause();
        const UCHAR SecondLow = PortInByte(Status);
        PortOutByte(Control, LINK_CONTROL_IDLE);
        *Buffer++ = LinkDecodeNibbles(SecondLow, SecondHigh);
    }
}

VOID BlockReadSplit(USHORT Base, PUCHAR Buffer, ULONG Pairs) {
    const USHORT Lines = LinkPort(Base, LPT_STATUS);
    const USHORT Control = LinkPort(Base, LPT_CONTROL);

    LinkAddressPhase(Base, LINK_ADDR_BLOCK_SPLIT);
    (VOID) LinkWaitForReadyLine(Base, LINK_READY_POLLS, LINK_READ_WAIT_TURNS);
    for (ULONG Pair = 0; Pair < Pairs; ++Pair) {
        PortOutByte(Control, LINK_CONTROL_DATA_STROBE);
        for (ULONG Pause = 0; Pause < LINK_SPLIT_FIRST_WORD_PAUSES; ++Pause) SettlingPause();
        const USHORT First = PortInWord(Lines);
        PortOutByte(Control, LINK_CONTROL_IDLE);
        SettlingPause();
        PortOutByte(Control, LINK_CONTROL_DATA_STROBE);
        *Buffer++ = LinkDecodeSplit(First);

        const USHORT Second = PortInWord(Lines);
        PortOutByte(Control, LINK_CONTROL_IDLE);
        SettlingPause();
        *Buffer++ = LinkDecodeSplit(Second);
    }
}

/* The data lines stay reversed for the whole block; LinkRestorePort drives them again. */
VOID BlockReadByte(USHORT Base, PUCHAR Buffer, ULONG Pairs) {
    const USHORT Data = LinkPort(Base, LPT_DATA);
    const USHORT Control = LinkPort(Base, LPT_CONTROL);

    LinkAddressPhase(Base, LINK_ADDR_BLOCK_BYTE);
    PortOutByte(Control, LINK_CONTROL_BYTE_INPUT);
    (VOID) LinkWaitForReadyLine(Base, LINK_READY_POLLS, LINK_READ_WAIT_TURNS);
    for (ULONG Pair = 0; Pair < Pairs; ++Pair) {
        PortOutByte(Control, LINK_CONTROL_BYTE_STROBE);
        SettlingPause();
        *Buffer++ = PortInByte(Data);
        PortOutByte(Control, LINK_CONTROL_BYTE_INPUT);

        PortOutByte(Control, LINK_CONTROL_BYTE_STROBE);
        SettlingPause();
        *Buffer++ = PortInByte(Data);
        PortOutByte(Control, LINK_CONTROL_BYTE_INPUT);
    }
}

VOID BlockReadEpp(USHORT Base, PUCHAR Buffer, ULONG Pairs) {
    LinkDriveDataLines(Base);
    LinkAddressPhase(Base, LINK_ADDR_EPP);
    LinkWaitForEppReady(Base);

    LinkDriveDataLines(Base);
    PortOutByte(LinkPort(Base, LPT_EPP_ADDRESS), EPP_REG_DMA_DATA);
    LinkReleaseDataLines(Base);
    PortInBytes(LinkPort(Base, LPT_EPP_DATA), Buffer, Pairs * 2);

    LinkDriveDataLines(Base);
    LinkEndEpp(Base);
}

VOID BlockWriteEpp(USHORT Base, const UCHAR* Buffer, ULONG Count) {
    LinkDriveDataLines(Base);
    LinkAddressPhase(Base, LINK_ADDR_EPP);
    LinkWaitForEppReady(Base);

    /* EPP writes need the data lines driven, so bit 5 stays clear through the string. */
    LinkDriveDataLines(Base);
    PortOutByte(LinkPort(Base, LPT_EPP_ADDRESS), EPP_REG_DMA_DATA);
    PortOutBytes(LinkPort(Base, LPT_EPP_DATA), Buffer, Count);

    LinkDriveDataLines(Base);
    LinkEndEpp(Base);
}

/*
 * The adapter's read FIFO is disarmed by each data-in start; the first
 * block-read strobe arms it and shows no data. This cycle spends that
 * strobe so that the first real read gets a byte.
 */
VOID BlockReadPrime(USHORT Base) {
    const USHORT Status = LinkPort(Base, LPT_STATUS);
    const USHORT Control = LinkPort(Base, LPT_CONTROL);

    LinkAddressPhase(Base, LINK_ADDR_BLOCK_NIBBLE);
    (VOID) PortInByte(Status);
    PortOutByte(Control, LINK_CONTROL_DATA_STROBE);
    SettlingPause();
    (VOID) PortInByte(Status);
    PortOutByte(Control, LINK_CONTROL_IDLE);
}

/*
 * One byte of a nibble block read, the data lines selecting the low half:
 * the strobe shows the adapter's read buffer, low half then high half.
 */
static UCHAR LinkReadNibbleBlockByte(USHORT Base) {
    const USHORT Control = LinkPort(Base, LPT_CONTROL);
    const USHORT Status = LinkPort(Base, LPT_STATUS);
    PortOutByte(Control, LINK_CONTROL_DATA_STROBE);
    SettlingPause();
    const UCHAR LowHalf = PortInByte(Status);
    PortOutByte(LinkPort(Base, LPT_DATA), LINK_BLOCK_HIGH_HALF);
    const UCHAR HighHalf = PortInByte(Status);
    PortOutByte(Control, LINK_CONTROL_IDLE);
    return LinkDecodeNibbles(LowHalf, HighHalf);
}

/*
 * For targets slower than a block read: every byte waits for the ready line
 * and stops at the first wait that runs out, so that a slow target is never
 * read ahead of its data.
 */
ULONG BlockReadNibblePaced(USHORT Base, PUCHAR Buffer, ULONG Count) {
    /* A count of 0 strobes nothing: no byte is taken from the adapter and none stored. */
    for (ULONG Remaining = Count; Remaining > 0; --Remaining) {
        LinkAddressPhase(Base, LINK_ADDR_BLOCK_NIBBLE);
        if (!LinkWaitForReadyLine(Base, LINK_PACED_READY_POLLS, LINK_PACED_WAIT_TURNS)) {
            return Remaining;
        }

        *Buffer++ = LinkReadNibbleBlockByte(Base);
    }
    return 0;
}

/*
 * The checked reads: the ready line (nAck with the strobe released) is
 * looked at before every byte, and a byte that is not there within its
 * wait ends the read. One address phase for the whole block; the half
 * select goes back to the low half after each byte, so every byte reads
 * low half first.
 */
ULONG BlockReadNibbleChecked(USHORT Base, PUCHAR Buffer, ULONG Count) {
    const USHORT Data = LinkPort(Base, LPT_DATA);

    LinkAddressPhase(Base, LINK_ADDR_BLOCK_NIBBLE);
    for (ULONG Remaining = Count; Remaining > 0; --Remaining) {
        if (!LinkWaitForReadyLine(Base, LINK_CHECKED_READY_POLLS, LINK_READ_WAIT_TURNS)) {
            return Remaining;
        }
        *Buffer++ = LinkReadNibbleBlockByte(Base);
        PortOutByte(Data, LINK_BLOCK_LOW_HALF);
    }
    return 0;
}

/* In EPP mode the ready line is read on the status port between EPP data reads. */
ULONG BlockReadEppChecked(USHORT Base, PUCHAR Buffer, ULONG Count) {
    const USHORT EppData = LinkPort(Base, LPT_EPP_DATA);
    ULONG Remaining = Count;

    LinkDriveDataLines(Base);
    LinkAddressPhase(Base, LINK_ADDR_EPP);
    LinkDriveDataLines(Base);
    PortOutByte(LinkPort(Base, LPT_EPP_ADDRESS), EPP_REG_DMA_DATA);
    LinkReleaseDataLines(Base);
    for (; Remaining > 0; --Remaining) {
        if (!LinkWaitForReadyLine(Base, LINK_CHECKED_READY_POLLS, LINK_EPP_WAIT_TURNS)) break;
        *Buffer++ = PortInByte(EppData);
    }
    LinkDriveDataLines(Base);
    LinkEndEpp(Base);
    return Remaining;
}

ULONG LinkBlockReadChecked(USHORT Base, PUCHAR Buffer, ULONG Count, UCHAR FirstBlock, UCHAR Epp) {
    DisableInterrupts();
    const LINK_PORT_STATE Saved = LinkSavePort(Base);
    if (FirstBlock) BlockReadPrime(Base);
    const ULONG NotRead = Epp ? BlockReadEppChecked(Base, Buffer, Count)
                              : BlockReadNibbleChecked(Base, Buffer, Count);
    LinkRestorePort(Base, Saved);
    EnableInterrupts();
    return NotRead;
}

ULONG LinkBlockRead(USHORT Base, PUCHAR Buffer, ULONG Count, UCHAR FirstBlock,
                    BLOCK_READ_ROUTINE Routine, UCHAR Paced) {
    ULONG NotRead = 0;

    DisableInterrupts();
    const LINK_PORT_STATE Saved = LinkSavePort(Base);
    if (FirstBlock) BlockReadPrime(Base);
    if (Paced) {
        NotRead = BlockReadNibblePaced(Base, Buffer, Count);
    } else {
        /* The table routines move pairs; an odd last byte is left unread. */
        Routine(Base, Buffer, Count / 2);
    }
    LinkRestorePort(Base, Saved);
    EnableInterrupts();
    return NotRead;
}

VOID LinkBlockWrite(USHORT Base, const UCHAR* Buffer, ULONG Count, BLOCK_WRITE_ROUTINE Routine) {
    DisableInterrupts();
    const LINK_PORT_STATE Saved = LinkSavePort(Base);
    Routine(Base, Buffer, Count);
    LinkRestorePort(Base, Saved);
    EnableInterrupts();
}

/*
 * The bytes of a data-in phase that do not fill a block: the REQ/ACK
 * handshake is done by hand through controller registers, each a single
 * register cycle inside this one masked, saved stretch. A byte whose REQ
 * never comes ends the read; a REQ that never drops leaves ACK asserted and
 * the next byte is tried all the same, as the controller then still shows
 * the data-in phase. The count of bytes taken is what the data phase reports
 * to the port driver, so a short read is never passed off as a full one.
 */
ULONG LinkHandshakeReadBytes(USHORT Base, UCHAR DataRegister, LINK_REGISTER_SETTING AckAssert,
                             LINK_REGISTER_SETTING AckRelease, UCHAR BusStatusRegister,
                             LINK_HANDSHAKE_LINES Lines, ULONG Count, PUCHAR Buffer,
                             PULONG Completed) {
    ULONG Taken = 0;
    BOOLEAN Hung = FALSE;
    DisableInterrupts();
    const LINK_PORT_STATE Saved = LinkSavePort(Base);
    for (; Taken < Count; ++Taken) {
        BOOLEAN Offered = FALSE;
        for (ULONG Poll = 0; Poll < LINK_HANDSHAKE_POLLS; ++Poll) {
            const UCHAR Bus = LinkNibbleReadCycle(Base, BusStatusRegister);
            if ((Bus & Lines.Request) && (Bus & Lines.PhaseMask) == Lines.Phase) {
                Buffer[Taken] = LinkNibbleReadCycle(Base, DataRegister);
                LinkWriteCycle(Base, AckAssert.Register, AckAssert.Value);
                Offered = TRUE;
                break;
            }
        }
        if (!Offered) break;

        BOOLEAN Released = FALSE;
        BOOLEAN Connected = TRUE;
        for (ULONG Poll = 0; Poll < LINK_HANDSHAKE_POLLS; ++Poll) {
            const UCHAR Bus = LinkNibbleReadCycle(Base, BusStatusRegister);
            if (!(Bus & Lines.Request)) {
                LinkWriteCycle(Base, AckRelease.Register, AckRelease.Value);
                Released = TRUE;
                Connected = (Bus & Lines.Connected) != 0;
                break;
            }
        }
        /*
         * REQ gone with the target: the bus was reset or the target dropped
         * off while the byte was on it, and whether it saw the ACK is more
         * than the bus can tell. The byte is not vouched for.
         */
        if (!Connected) break;
        if (!Released && !Hung) {
            Hung = TRUE;
            *Completed = Taken;
        }
    }
    LinkRestorePort(Base, Saved);
    EnableInterrupts();
    if (!Hung) *Completed = Taken;
    return Taken;
}
