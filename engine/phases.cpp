/* Selection, command, status and message phases of the phase engine. */
#include "engine/phases.h"

#include "controller/primitives.h"
#include "engine/request_states.h"

/*
 * Settling times on the bus around arbitration and selection: the
 * arbitration delay before the data lines are looked at, the bus settle
 * after SEL, and the deskew before SEL is released.
 */
#define ARBITRATION_DELAY_US 5
#define SELECTION_SETTLE_US 5
#define SELECTION_HOLD_US 20
#define SELECTION_RELEASE_US 5

/* Command classes the data phase reads paced in one piece. */
#define OPCODE_GROUP_MASK 0xF0
#define OPCODE_GROUP_VENDOR_D0 0xD0
#define OPCODE_GROUP_40 0x40

/* SCSI status bytes. */
#define SCSI_STATUS_GOOD 0x00
#define SCSI_STATUS_CHECK_CONDITION 0x02
#define SCSI_STATUS_CONDITION_MET 0x04
#define SCSI_STATUS_INTERMEDIATE 0x10
#define SCSI_STATUS_INTERMEDIATE_CONDITION_MET 0x14
#define SCSI_STATUS_COMMAND_TERMINATED 0x22

static UCHAR IdBit(UCHAR Id) { return static_cast<UCHAR>(1u << Id); }

static VOID SetRequestState(PHW_DEVICE_EXTENSION Adapter, ULONG State) {
    Adapter->ActiveLu->RequestState = State;
}

VOID ArbitrationPhase(PHW_DEVICE_EXTENSION Adapter) {
    /* InitiatorId is 0 to 7 (the option masks it), so the shift is defined. */
    const UCHAR OwnId = IdBit(Adapter->InitiatorId);

    WriteControllerRegister(Adapter, REG_TARGET_COMMAND, PHASE_DATA_OUT);
    WriteControllerRegister(Adapter, REG_DATA, OwnId);
    /* The controller arbitrates by itself as soon as the bus is free. */
    WriteControllerRegister(Adapter, REG_MODE, MODE_ARBITRATION);
    ScsiPortStallExecution(ARBITRATION_DELAY_US);

    if (WaitForRegister(Adapter, REG_INITIATOR_COMMAND, ICR_LOST_ARBITRATION, 0,
                        REGISTER_WAIT_BUS_COUNT)) {
        ScsiPortStallExecution(ARBITRATION_DELAY_US);
        /*
         * A numeric comparison, not a test for higher ids: with id 7 only the
         * own bit passes; with a lower id a higher competitor passes too.
         */
        if (ReadControllerRegister(Adapter, REG_DATA) >= OwnId) return;
    }
    WriteControllerRegister(Adapter, REG_MODE, MODE_NONE);
    WriteControllerRegister(Adapter, REG_INITIATOR_COMMAND, ICR_NONE);
    /* Selection still runs; this status stays unless the bus goes free. */
    ActiveSrb(Adapter)->SrbStatus = SRB_STATUS_SELECTION_TIMEOUT;
}

VOID SelectionPhase(PHW_DEVICE_EXTENSION Adapter) {
    ArbitrationPhase(Adapter);

    /* HwStartIo has refused target ids of 8 and above. */
    const UCHAR Ids = static_cast<UCHAR>(IdBit(ActiveSrb(Adapter)->TargetId) |
                                         IdBit(Adapter->InitiatorId));
    WriteControllerRegister(Adapter, REG_DATA, Ids);
    WriteControllerRegister(Adapter, REG_INITIATOR_COMMAND, ICR_SELECT_WITH_BSY);
    ScsiPortStallExecution(SELECTION_SETTLE_US);
    WriteControllerRegister(Adapter, REG_MODE, MODE_NONE);
    /* No reselection: the driver never lets a target disconnect. */
    WriteControllerRegister(Adapter, REG_SELECT_ENABLE, 0);
    /* Without ATN: the target expects no IDENTIFY; the unit travels in the CDB. */
    WriteControllerRegister(Adapter, REG_INITIATOR_COMMAND, ICR_SELECT);

    if (WaitForRegister(Adapter, REG_BUS_STATUS, BUS_BSY, BUS_BSY, REGISTER_WAIT_BUS_COUNT)) {
        ScsiPortStallExecution(SELECTION_HOLD_US);
        WriteControllerRegister(Adapter, REG_INITIATOR_COMMAND, ICR_DATA_BUS);
        ScsiPortStallExecution(SELECTION_RELEASE_US);
        SetRequestState(Adapter, REQ_STATE_PHASE);
        return;
    }
    WriteControllerRegister(Adapter, REG_INITIATOR_COMMAND, ICR_NONE);
    SetRequestState(Adapter, REQ_STATE_COMPLETE);
    ActiveSrb(Adapter)->SrbStatus = SRB_STATUS_SELECTION_TIMEOUT;
}

/*
 * What the request asks to move. A request that moves no data has no buffer
 * for a target to fill or drain, whatever its length says.
 */
static ULONG AskedLength(PHW_DEVICE_EXTENSION Adapter) {
    const BOOLEAN MovesData = (ActiveSrb(Adapter)->SrbFlags & SRB_FLAGS_UNSPECIFIED_DIRECTION) != 0;
    return MovesData ? Adapter->ActiveLu->RequestLength : 0;
}

VOID CommandPhase(PHW_DEVICE_EXTENSION Adapter) {
    PSCSI_REQUEST_BLOCK Srb = ActiveSrb(Adapter);
    const UCHAR Opcode = Srb->Cdb[0];

    Adapter->VendorD0Command = (Opcode & OPCODE_GROUP_MASK) == OPCODE_GROUP_VENDOR_D0;
    Adapter->Group40Command = (Opcode & OPCODE_GROUP_MASK) == OPCODE_GROUP_40;
    /* Cleared only by the next data-in phase, whichever request that is. */
    if (Opcode == SCSI_OPCODE_INQUIRY) Adapter->InquiryPending = 1;

    /* HwStartIo has refused CDB lengths above the Cdb array. */
    for (ULONG Index = 0; Index < Srb->CdbLength; ++Index) {
        if (!WaitForRequest(Adapter)) break;
        /*
         * The target left the command phase early: the rest is dropped and
         * the engine follows whatever phase it shows next.
         */
        if (ReadBusStatus(Adapter) != BUS_COMMAND) break;
        WriteControllerRegister(Adapter, REG_TARGET_COMMAND, PHASE_COMMAND);
        SendByte(Adapter, Srb->Cdb[Index]);
        if (Adapter->HandshakeStalled) break;
    }

    SetRequestState(Adapter, REQ_STATE_PHASE);
    /*
     * The request's buffer from now on. A target that asks for the command
     * again is starting it over: its data begins again at the buffer's
     * start, and what an earlier round moved, or moved too much, no longer
     * counts.
     */
    Adapter->DataPointer = Adapter->ActiveLu->RequestBuffer;
    Adapter->DataLength = AskedLength(Adapter);
    Adapter->DataTransferred = 0;
    Adapter->DataOverrun = FALSE;
    Adapter->DataInBroken = FALSE;
    /*
     * So is a status it gave before: it belonged to the round the target
     * abandoned. An outcome decided otherwise (arbitration lost) stays.
     */
    const UCHAR Decided = Srb->SrbStatus;
    if (Decided == SRB_STATUS_SUCCESS || Decided == SRB_STATUS_ERROR || Decided == SRB_STATUS_BUSY ||
        Decided == SRB_STATUS_DATA_OVERRUN) {
        Srb->SrbStatus = SRB_STATUS_PENDING;
    }
}

static UCHAR SrbStatusOfScsiStatus(UCHAR ScsiStatus) {
    switch (ScsiStatus) {
    case SCSI_STATUS_GOOD:
    case SCSI_STATUS_CONDITION_MET:
    case SCSI_STATUS_INTERMEDIATE:
    case SCSI_STATUS_INTERMEDIATE_CONDITION_MET:
        return SRB_STATUS_SUCCESS;
    case SCSI_STATUS_CHECK_CONDITION:
    case SCSI_STATUS_COMMAND_TERMINATED:
        return SRB_STATUS_ERROR;
    default:
        /*
         * BUSY, RESERVATION CONFLICT, QUEUE FULL and anything unknown: the
         * port driver may retry later.
         */
        return SRB_STATUS_BUSY;
    }
}

VOID StatusPhase(PHW_DEVICE_EXTENSION Adapter) {
    if (!WaitForRequest(Adapter)) {
        SetRequestState(Adapter, REQ_STATE_PHASE);
        return;
    }
    PSCSI_REQUEST_BLOCK Srb = ActiveSrb(Adapter);

    WriteControllerRegister(Adapter, REG_TARGET_COMMAND, PHASE_STATUS);
    const UCHAR Status = ReceiveByte(Adapter);
    Srb->ScsiStatus = Status;
    /* An outcome decided earlier (arbitration lost) is not replaced. */
    if (Srb->SrbStatus == SRB_STATUS_PENDING) {
        UCHAR SrbStatus = SrbStatusOfScsiStatus(Status);
        /*
         * GOOD alone does not make a success: the target moved more data than
         * the request asked for (the extra bytes were dropped), or less. The
         * port driver's status for both is DATA_OVERRUN, and the completion
         * reports the length that really moved. Short is held against what
         * the request asked for, not what the command phase set up: a target
         * that skips the command phase moves nothing at all.
         */
        const BOOLEAN Short = Adapter->DataTransferred < AskedLength(Adapter);
        if (SrbStatus == SRB_STATUS_SUCCESS && (Adapter->DataOverrun || Short)) {
            SrbStatus = SRB_STATUS_DATA_OVERRUN;
        }
        Srb->SrbStatus = SrbStatus;
    }
    SetRequestState(Adapter, REQ_STATE_PHASE);
}

VOID MessageInPhase(PHW_DEVICE_EXTENSION Adapter) {
    if (!WaitForRequest(Adapter)) {
        SetRequestState(Adapter, REQ_STATE_PHASE);
        return;
    }
    WriteControllerRegister(Adapter, REG_TARGET_COMMAND, PHASE_MESSAGE_IN);
    /*
     * ReceiveByte acknowledges at once; other messages (DISCONNECT, the
     * bytes of an extended message) are dropped one phase at a time.
     */
    const UCHAR Message = ReceiveByte(Adapter);
    SetRequestState(Adapter, Message == SCSI_MESSAGE_COMMAND_COMPLETE ? REQ_STATE_COMPLETE
                                                                      : REQ_STATE_PHASE);
}

VOID MessageOutPhase(PHW_DEVICE_EXTENSION Adapter) {
    if (!WaitForRequest(Adapter)) {
        SetRequestState(Adapter, REQ_STATE_PHASE);
        return;
    }
    /*
     * The driver has no message of its own to send; the target asked for
     * one anyway, so it is refused and the request ends here.
     */
    SetRequestState(Adapter, REQ_STATE_COMPLETE);
    WriteControllerRegister(Adapter, REG_TARGET_COMMAND, PHASE_MESSAGE_OUT);
    SendByte(Adapter, SCSI_MESSAGE_REJECT);
}
