/*
 * The data phase: remainder and blocks, the paced roads, the INQUIRY rule,
 * and what happens when the target moves more than the request asked for.
 */
#include "engine/data_phase.h"

#include "controller/primitives.h"
#include "engine/phase_engine.h"
#include "engine/request_states.h"
#include "link/block_transfer.h"
#include "link/link.h"
#include "link/mode_detection.h"

/*
 * The port driver wants every stall shorter than a full millisecond; a
 * BlockDelay pause of a millisecond or more is made of several.
 */
#define LONGEST_STALL_US 999
/*
 * Bytes beyond the request's length moved in one entry of the data phase; a
 * target that goes on longer is served again on the next pass, so the engine
 * keeps its pacing and its watchdog.
 */
#define OVERRUN_BYTES_PER_ENTRY 512
/*
 * The end of a block read blind before the last one, read checked: a pair,
 * since the table routines move whole pairs.
 */
#define CHECKED_TAIL_BYTES 2
/* What goes out in place of data the request does not have. */
#define OVERRUN_FILL_BYTE 0x00

/*
 * The fewest stalls that are each short enough, as equal as whole
 * microseconds allow: the odd microseconds go one each to the first stalls,
 * so none is longer than the allowed one and the pause keeps its length.
 * (A pause is in hundreds of microseconds, so its stalls come out equal.)
 */
static VOID PauseAfterBlock(PHW_DEVICE_EXTENSION Adapter) {
    const ULONG Pause = static_cast<ULONG>(Adapter->BlockDelay) * BLOCK_DELAY_UNIT_US;
    const ULONG Stalls = (Pause + LONGEST_STALL_US - 1) / LONGEST_STALL_US;
    if (Stalls == 0) return;
    const ULONG Stall = Pause / Stalls;
    const ULONG Longer = Pause % Stalls;
    for (ULONG Index = 0; Index < Stalls; ++Index) {
        ScsiPortStallExecution(Index < Longer ? Stall + 1 : Stall);
    }
}

/*
 * While the controller runs the byte handshake by itself REQ comes and
 * goes; the target is in the phase while BSY and the phase lines stay as
 * they were.
 */
static BOOLEAN ShowsPhase(UCHAR BusStatus, UCHAR BusPhase) {
    const UCHAR WithoutReq = static_cast<UCHAR>(~BUS_REQ);
    return (BusStatus & WithoutReq) == (BusPhase & WithoutReq);
}

/*
 * Hands the byte handshake of each data byte to the controller, but only
 * when the bus shows exactly the phase expected; otherwise the pieces are
 * moved without it and the link's ready waits decide. Says whether the
 * target is in the phase at all: one that has left it (the bytes before
 * the blocks were all it had) gets no piece, and no ready line that will
 * never come is waited for.
 */
static BOOLEAN SetUpBlockMode(PHW_DEVICE_EXTENSION Adapter, UCHAR Phase, UCHAR BusPhase) {
    const UCHAR BusStatus = ReadBusStatus(Adapter);
    if (BusStatus != BusPhase) return ShowsPhase(BusStatus, BusPhase);
    WriteControllerRegister(Adapter, REG_TARGET_COMMAND, Phase);
    WriteControllerRegister(Adapter, REG_INITIATOR_COMMAND, ICR_DATA_BUS);
    WriteControllerRegister(Adapter, REG_MODE, MODE_BLOCK_TRANSFER);
    WriteControllerRegister(Adapter, REG_START_DMA_SEND, START_DMA_VALUE);
    /* Starting the transfer may raise the interrupt request; nobody waits on it. */
    (void)ReadControllerRegister(Adapter, REG_RESET_INTERRUPT);
    return TRUE;
}

static VOID TearDownBlockMode(PHW_DEVICE_EXTENSION Adapter) {
    (void)ReadControllerRegister(Adapter, REG_BUS_AND_STATUS);
    (void)ReadControllerRegister(Adapter, REG_RESET_INTERRUPT);
    WriteControllerRegister(Adapter, REG_MODE, MODE_NONE);
    WriteControllerRegister(Adapter, REG_INITIATOR_COMMAND, ICR_NONE);
}

static VOID RecordBytesMoved(PHW_DEVICE_EXTENSION Adapter, const UCHAR* End) {
    Adapter->DataTransferred = static_cast<ULONG>(End - Adapter->DataPointer);
}

/*
 * Data the request has no room for, or data in the direction it did not ask
 * for: the request cannot succeed, and the first time it happens the log
 * says so.
 */
static VOID NoteOverrun(PHW_DEVICE_EXTENSION Adapter) {
    /*
     * A target that gave GOOD status before this data has had its word
     * taken already: the request is no success now.
     */
    PSCSI_REQUEST_BLOCK Srb = ActiveSrb(Adapter);
    if (Srb->SrbStatus == SRB_STATUS_SUCCESS) Srb->SrbStatus = SRB_STATUS_DATA_OVERRUN;
    if (Adapter->DataOverrun) return;
    Adapter->DataOverrun = TRUE;
    LogRequestError(Adapter, ActiveSrb(Adapter), SP_PROTOCOL_ERROR, OVERRUN_UNIQUE_ID);
}

/*
 * Between blocks: once the target has left the phase, no further block is
 * moved, so at most the block in flight was out of step with it.
 */
static BOOLEAN TargetStaysInPhase(PHW_DEVICE_EXTENSION Adapter, UCHAR BusPhase) {
    return ShowsPhase(ReadBusStatus(Adapter), BusPhase);
}

PUCHAR ReadDataBlock(PHW_DEVICE_EXTENSION Adapter, PUCHAR Buffer, ULONG Count, UCHAR Paced) {
    const ULONG NotRead = LinkBlockRead(LinkBasePort(Adapter), Buffer, Count, Adapter->FirstBlock,
                                        Adapter->BlockReadRoutine[Adapter->LinkMode], Paced);
    return Buffer + (Count - NotRead);
}

PUCHAR ReadCheckedBlock(PHW_DEVICE_EXTENSION Adapter, PUCHAR Buffer, ULONG Count) {
    const ULONG NotRead = LinkBlockReadChecked(LinkBasePort(Adapter), Buffer, Count,
                                               Adapter->FirstBlock, Adapter->LinkMode == LINK_EPP);
    return Buffer + (Count - NotRead);
}

ULONG ReadDataBytes(PHW_DEVICE_EXTENSION Adapter, ULONG Count, PUCHAR Buffer) {
    /* Nothing to read: no masked stretch on the port either. */
    if (Count == 0) return 0;
    const LINK_REGISTER_SETTING AckAssert = {REG_INITIATOR_COMMAND, ICR_ACK_DATA_BUS};
    const LINK_REGISTER_SETTING AckRelease = {REG_INITIATOR_COMMAND, ICR_NONE};
    /* A byte is taken only in the data-in phase; MSG is not looked at. */
    const LINK_HANDSHAKE_LINES Lines = {BUS_REQ, BUS_BSY | BUS_CD | BUS_IO, BUS_BSY | BUS_IO, BUS_BSY};
    ULONG Completed = 0;
    const ULONG Taken = LinkHandshakeReadBytes(LinkBasePort(Adapter), REG_DATA, AckAssert, AckRelease,
                                               REG_BUS_STATUS, Lines, Count, Buffer, &Completed);
    /* Bytes from the one the target hung on are not counted as delivered. */
    if (Completed < Taken) Adapter->HandshakeStalled = TRUE;
    return Completed;
}

const UCHAR* WriteDataBlock(PHW_DEVICE_EXTENSION Adapter, const UCHAR* Buffer, ULONG Count) {
    const UCHAR EppActive = UpdateEppActive(Adapter);
    LinkBlockWrite(LinkBasePort(Adapter), Buffer, Count, Adapter->BlockWriteRoutine[EppActive]);
    return Buffer + Count;
}

/*
 * Data in past the request's length: taken off the bus by handshake and
 * dropped, so that nothing delivered is overwritten and the target can go on
 * to its status.
 */
static VOID DropExcessDataIn(PHW_DEVICE_EXTENSION Adapter) {
    UCHAR Sink;
    WriteControllerRegister(Adapter, REG_TARGET_COMMAND, PHASE_DATA_IN);
    for (ULONG Dropped = 0; Dropped < OVERRUN_BYTES_PER_ENTRY; ++Dropped) {
        if (ReadBusStatus(Adapter) != BUS_DATA_IN) break;
        (void)ReadDataBytes(Adapter, 1, &Sink);
        NoteOverrun(Adapter);
        if (Adapter->HandshakeStalled) break;
    }
}

/*
 * Data out past the request's length: zeros, so that no byte of the buffer
 * goes out twice and nothing beyond it is read.
 */
static VOID FillExcessDataOut(PHW_DEVICE_EXTENSION Adapter) {
    for (ULONG Sent = 0; Sent < OVERRUN_BYTES_PER_ENTRY; ++Sent) {
        if (ReadBusStatus(Adapter) != BUS_DATA_OUT) break;
        WriteControllerRegister(Adapter, REG_TARGET_COMMAND, PHASE_DATA_OUT);
        SendByte(Adapter, OVERRUN_FILL_BYTE);
        NoteOverrun(Adapter);
        if (Adapter->HandshakeStalled) break;
    }
}

/*
 * Scanners cannot keep up with the block reads; their INQUIRY data marks
 * them for the paced road from then on.
 */
static VOID ApplyInquiryRule(PHW_DEVICE_EXTENSION Adapter) {
    if (!Adapter->InquiryPending) return;
    Adapter->InquiryPending = 0;
    /* No byte to look at in an empty buffer. */
    if (Adapter->DataLength == 0) return;
    const UCHAR DeviceType = static_cast<UCHAR>(Adapter->DataPointer[0] & SCSI_DEVICE_TYPE_MASK);
    if (DeviceType != SCSI_DEVICE_TYPE_SCANNER) return;
    /* Target 7 has no flag word: a scanner there stays on the block road. */
    const UCHAR TargetId = ActiveSrb(Adapter)->TargetId;
    if (TargetId >= TARGET_FLAG_WORDS) return;
    Adapter->TargetFlags[TargetId] |= TF_UNBLOCKED;
}

VOID DataInPhase(PHW_DEVICE_EXTENSION Adapter) {
    /* After a byte lost in the read buffer nothing the target sends has its place. */
    if (Adapter->DataInBroken) {
        DropExcessDataIn(Adapter);
        return;
    }
    if (Adapter->DataTransferred >= Adapter->DataLength) {
        ApplyInquiryRule(Adapter);
        DropExcessDataIn(Adapter);
        return;
    }
    /*
     * An earlier entry of this request may have delivered part of the data
     * (a block-ready time-out): go on after it, never over it.
     */
    const ULONG Length = Adapter->DataLength - Adapter->DataTransferred;
    PUCHAR Cursor = Adapter->DataPointer + Adapter->DataTransferred;
    const BOOLEAN Unblocked =
        (TargetFlagWord(Adapter, ActiveSrb(Adapter)->TargetId) & TF_UNBLOCKED) != 0;

    ULONG LeadingPiece = 0;  /* a short piece before the blocks, if any */
    ULONG PieceSize = Adapter->BlockSize;
    ULONG Blocks = 0;
    UCHAR Paced = 0;
    if (Adapter->VendorD0Command || Adapter->Group40Command) {
        /* These commands' data comes at the target's pace, not in blocks. */
        PieceSize = Length;
        Blocks = 1;
        Paced = 1;
    } else {
        const ULONG Remainder = Length % Adapter->BlockSize;
        Blocks = Length / Adapter->BlockSize;
        if (Unblocked) {
            LeadingPiece = Remainder;
            Paced = 1;
        } else {
            WriteControllerRegister(Adapter, REG_TARGET_COMMAND, PHASE_DATA_IN);
            /* Only the bytes the target really offered count as delivered. */
            Cursor += ReadDataBytes(Adapter, Remainder, Cursor);
        }
    }
    /* A target that hangs on a byte gets no block after it. */
    if (Adapter->HandshakeStalled) {
        RecordBytesMoved(Adapter, Cursor);
        return;
    }

    ApplyInquiryRule(Adapter);
    if (LeadingPiece == 0 && Blocks == 0) {
        RecordBytesMoved(Adapter, Cursor);
        return;
    }

    /*
     * The ready line before the transfer starts, when no byte of it can be
     * waiting in the adapter's read buffer. How the line reads while no
     * transfer runs is not known of every adapter; only one seen low here
     * can tell, once the buffer is full, of a byte taken beyond it. Seen low
     * once, it is known of this adapter: a byte an earlier transfer left in
     * the buffer raises the line now, and the set-up empties the buffer.
     */
    if (!BlockReadyNow(Adapter)) Adapter->ReadyLineTells = 1;
    const BOOLEAN ReadyLowBefore = Adapter->ReadyLineTells != 0;
    const BOOLEAN InPhase = SetUpBlockMode(Adapter, PHASE_DATA_IN, BUS_DATA_IN);
    /*
     * Every data-in start empties the adapter's read buffer; the first piece
     * primes it again.
     */
    Adapter->FirstBlock = 1;
    const ULONG Pieces = Blocks + (LeadingPiece != 0 ? 1 : 0);
    for (ULONG Piece = 0; InPhase && Piece < Pieces; ++Piece) {
        if (Piece != 0 && !TargetStaysInPhase(Adapter, BUS_DATA_IN)) break;
        if (!WaitForBlockReady(Adapter)) break;
        const ULONG Size = (Piece == 0 && LeadingPiece != 0) ? LeadingPiece : PieceSize;
        /*
         * The last block is where a target with less to send than asked ends
         * its data; read blind, the link would run on past its last byte and
         * count the whole block. Read checked, it stops there, and the count
         * is what crossed. A block before it is read blind but for its last
         * pair, read checked: a target that was still sending at the block's
         * end vouches for the block, and one that left inside it, at a place
         * no line tells, has none of it counted. Only on an adapter whose
         * ready line was seen low before the transfer: on another it says
         * nothing, and every block but the paced ones is read blind.
         */
        if (!Paced && ReadyLowBefore) {
            const PUCHAR Start = Cursor;
            const ULONG Blind = Piece + 1 == Pieces ? 0 : Size - CHECKED_TAIL_BYTES;
            if (Blind != 0) {
                Cursor = ReadDataBlock(Adapter, Cursor, Blind, 0);
                Adapter->FirstBlock = 0;
            }
            Cursor = ReadCheckedBlock(Adapter, Cursor, Size - Blind);
            PauseAfterBlock(Adapter);
            Adapter->FirstBlock = 0;
            if (static_cast<ULONG>(Cursor - Start) == Size) continue;
            /*
             * A byte that did not come ends this entry; the next pass takes
             * any rest. A target still there only paused; one gone left
             * somewhere in the blind part, and a byte the pair did get may
             * be one the blind read never took from the read buffer.
             */
            if (Blind != 0 && !TargetStaysInPhase(Adapter, BUS_DATA_IN)) Cursor = Start;
            break;
        }
        Cursor = ReadDataBlock(Adapter, Cursor, Size, Paced);
        PauseAfterBlock(Adapter);
        Adapter->FirstBlock = 0;
    }
    TearDownBlockMode(Adapter);
    /*
     * The adapter takes the target's next byte into its read buffer as soon
     * as the controller offers it, one ahead of the link. A target that sent
     * one byte more than the buffer holds has left it there and gone on to
     * its status; the bus shows no sign of it, only the ready line does, and
     * only on an adapter whose line was low before the transfer. One whose
     * line reads high with no transfer running says nothing by it: a full
     * read never fails for that.
     */
    /*
     * The same line after a read that stopped short: the target's byte came
     * after the link had given up on it, and the controller took it into the
     * read buffer before block mode was torn down. It is gone from the
     * stream, so the bytes after it would land one place early: the request
     * keeps what came before it and takes nothing more.
     */
    if (ReadyLowBefore && BlockReadyNow(Adapter)) {
        if (Cursor == Adapter->DataPointer + Adapter->DataLength) {
            NoteOverrun(Adapter);
        } else {
            Adapter->DataInBroken = TRUE;
        }
    }
    RecordBytesMoved(Adapter, Cursor);
}

VOID DataOutPhase(PHW_DEVICE_EXTENSION Adapter) {
    if (Adapter->DataTransferred >= Adapter->DataLength) {
        FillExcessDataOut(Adapter);
        return;
    }
    /* Bytes an earlier entry sent are not sent again. */
    const ULONG Length = Adapter->DataLength - Adapter->DataTransferred;
    const UCHAR* Cursor = Adapter->DataPointer + Adapter->DataTransferred;
    const BOOLEAN Unblocked =
        (TargetFlagWord(Adapter, ActiveSrb(Adapter)->TargetId) & TF_UNBLOCKED) != 0;

    const ULONG SingleBytes = Unblocked ? Length : Length % Adapter->BlockSize;
    const ULONG Blocks = Unblocked ? 0 : Length / Adapter->BlockSize;

    for (ULONG Index = 0; Index < SingleBytes; ++Index) {
        if (!WaitForRequest(Adapter)) break;
        if (ReadBusStatus(Adapter) != BUS_DATA_OUT) break;
        WriteControllerRegister(Adapter, REG_TARGET_COMMAND, PHASE_DATA_OUT);
        /* A byte the target hung on, or one a reset cut short, is not counted as sent. */
        if (!SendByte(Adapter, *Cursor)) break;
        ++Cursor;
    }
    if (Blocks == 0 || Adapter->HandshakeStalled) {
        RecordBytesMoved(Adapter, Cursor);
        return;
    }

    /* The blocks follow even when the single bytes stopped early. */
    const BOOLEAN InPhase = SetUpBlockMode(Adapter, PHASE_DATA_OUT, BUS_DATA_OUT);
    for (ULONG Block = 0; InPhase && Block < Blocks; ++Block) {
        if (Block != 0 && !TargetStaysInPhase(Adapter, BUS_DATA_OUT)) break;
        if (!WaitForBlockReady(Adapter)) break;
        Cursor = WriteDataBlock(Adapter, Cursor, Adapter->BlockSize);
        PauseAfterBlock(Adapter);
    }
    TearDownBlockMode(Adapter);
    RecordBytesMoved(Adapter, Cursor);
}

/*
 * The request's flags say which way its data goes; with both set the
 * target decides, as the bus shows it.
 */
static BOOLEAN DirectionAsked(PHW_DEVICE_EXTENSION Adapter, BOOLEAN DataIn) {
    const ULONG Direction = ActiveSrb(Adapter)->SrbFlags & SRB_FLAGS_UNSPECIFIED_DIRECTION;
    if (Direction == SRB_FLAGS_UNSPECIFIED_DIRECTION) return TRUE;
    return Direction == (DataIn ? SRB_FLAGS_DATA_IN : SRB_FLAGS_DATA_OUT);
}

VOID DataPhase(PHW_DEVICE_EXTENSION Adapter) {
    if (WaitForRequest(Adapter)) {
        const BOOLEAN DataIn = (ReadBusStatus(Adapter) & BUS_IO) != 0;
        if (!DirectionAsked(Adapter, DataIn)) {
            /*
             * Data the other way round is never let near the buffer: taken
             * and dropped, or fed the fill, like data beyond the length.
             */
            if (DataIn) {
                DropExcessDataIn(Adapter);
            } else {
                FillExcessDataOut(Adapter);
            }
        } else if (DataIn) {
            DataInPhase(Adapter);
        } else {
            DataOutPhase(Adapter);
        }
    }
    Adapter->ActiveLu->RequestState = REQ_STATE_PHASE;
}
