/* The phase engine: one request from the bus-free wait to its completion. */
#include "engine/phase_engine.h"

#include "controller/primitives.h"
#include "engine/data_phase.h"
#include "engine/phases.h"

/* Before arbitration the bus must show neither BSY nor SEL. */
#define BUS_BUSY_LINES (BUS_BSY | BUS_SEL)
/*
 * The watchdog lets a request go on only while the target sits in the
 * command phase (REQ disregarded): BSY and C/D, MSG and I/O clear.
 */
#define BUS_COMMAND_WITHOUT_REQ (BUS_BSY | BUS_CD)

VOID LogRequestError(PHW_DEVICE_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, ULONG ErrorCode,
                     ULONG UniqueId) {
    ScsiPortLogError(Adapter, Srb, Srb->PathId, Srb->TargetId, Srb->Lun, ErrorCode, UniqueId);
}

VOID StartRequest(PHW_DEVICE_EXTENSION Adapter, PSPECIFIC_LU_EXTENSION Unit,
                  PSCSI_REQUEST_BLOCK Srb) {
    Adapter->ActiveLu = Unit;
    /*
     * The previous request's buffer is no longer ours: a target that skips
     * the command phase must find an empty transfer, not that buffer.
     */
    Adapter->DataPointer = nullptr;
    Adapter->DataLength = 0;
    Adapter->DataTransferred = 0;
    Adapter->DataOverrun = FALSE;
    Adapter->DataInBroken = FALSE;
    Adapter->HandshakeStalled = FALSE;

    if (WaitForRegister(Adapter, REG_BUS_STATUS, BUS_BUSY_LINES, 0, REGISTER_WAIT_BUS_COUNT)) {
        RunPhaseEngine(Adapter);
        return;
    }
    /*
     * Someone else holds the bus: give the request back untouched. The
     * controller is not written, so whatever owns the bus is not disturbed.
     * As after a completion, no record names the SRB once it is handed back.
     */
    Unit->Srb = nullptr;
    Adapter->ActiveLu = nullptr;
    Srb->SrbStatus = SRB_STATUS_TIMEOUT;
    /* Nothing moved. */
    Srb->DataTransferLength = 0;
    ScsiPortNotification(RequestComplete, Adapter, Srb);
    ScsiPortNotification(NextRequest, Adapter);
}

static VOID EndStuckRequest(PHW_DEVICE_EXTENSION Adapter) {
    PSPECIFIC_LU_EXTENSION Unit = Adapter->ActiveLu;
    Unit->RequestState = REQ_STATE_COMPLETE;
    Unit->Srb->SrbStatus = SRB_STATUS_PHASE_SEQUENCE_FAILURE;
    LogRequestError(Adapter, Unit->Srb, SP_PROTOCOL_ERROR, WATCHDOG_UNIQUE_ID);
}

/*
 * At one pass count the engine checks that the request is not stuck: a
 * target that holds the bus in anything but the command phase for that long
 * will not finish the request. The command phase is spared once, not for
 * ever: a target that sits in it without asking for a byte would otherwise
 * keep HwStartIo from returning, so a last check ends the request whatever
 * the bus shows.
 */
static VOID CheckWatchdog(PHW_DEVICE_EXTENSION Adapter, ULONG PhasePasses) {
    if (PhasePasses == WATCHDOG_FINAL_PHASE_PASSES) {
        EndStuckRequest(Adapter);
        return;
    }
    if (PhasePasses != WATCHDOG_PHASE_PASSES) return;
    const UCHAR Bus = ReadBusStatus(Adapter);
    if ((Bus & static_cast<UCHAR>(~BUS_REQ)) == BUS_COMMAND_WITHOUT_REQ) return;
    EndStuckRequest(Adapter);
}

VOID RunPhaseEngine(PHW_DEVICE_EXTENSION Adapter) {
    ULONG PhasePasses = 0;

    while (Adapter->ActiveLu != nullptr) {
        /* The engine's pacing: targets get time to raise REQ between passes. */
        ScsiPortStallExecution(PHASE_PASS_PAUSE_US);

        PSPECIFIC_LU_EXTENSION Unit = Adapter->ActiveLu;
        /*
         * A target that kept REQ up after a byte will move nothing more:
         * waiting out its every handshake would keep HwStartIo for hours.
         */
        if (Adapter->HandshakeStalled && Unit->RequestState != REQ_STATE_COMPLETE) {
            Unit->RequestState = REQ_STATE_COMPLETE;
            Unit->Srb->SrbStatus = SRB_STATUS_PHASE_SEQUENCE_FAILURE;
            LogRequestError(Adapter, Unit->Srb, SP_PROTOCOL_ERROR, STALLED_HANDSHAKE_UNIQUE_ID);
        }
        switch (Unit->RequestState) {
        case REQ_STATE_PHASE:
            DecodeBusPhase(Adapter);
            CheckWatchdog(Adapter, PhasePasses);
            ++PhasePasses;
            break;
        case REQ_STATE_SELECT:
            SelectionPhase(Adapter);
            break;
        case REQ_STATE_COMMAND:
            CommandPhase(Adapter);
            break;
        case REQ_STATE_DATA:
            DataPhase(Adapter);
            break;
        case REQ_STATE_STATUS:
            StatusPhase(Adapter);
            break;
        case REQ_STATE_MESSAGE_IN:
            MessageInPhase(Adapter);
            break;
        case REQ_STATE_MESSAGE_OUT:
            MessageOutPhase(Adapter);
            break;
        case REQ_STATE_COMPLETE:
            CompleteActiveRequest(Adapter);
            break;
        default:
            /*
             * A state no handler owns means the record was corrupted: end the
             * request rather than spin on it.
             */
            Unit->RequestState = REQ_STATE_COMPLETE;
            Unit->Srb->SrbStatus = SRB_STATUS_PHASE_SEQUENCE_FAILURE;
            LogRequestError(Adapter, Unit->Srb, SP_PROTOCOL_ERROR, AdapterUniqueId(Adapter));
            break;
        }
    }
}

VOID DecodeBusPhase(PHW_DEVICE_EXTENSION Adapter) {
    PSPECIFIC_LU_EXTENSION Unit = Adapter->ActiveLu;

    /*
     * Only exact values count: a phase is taken once the target has raised
     * REQ in it; anything else is looked at again on the next pass.
     */
    switch (ReadBusStatus(Adapter)) {
    case BUS_FREE:
        /*
         * The target left without COMMAND COMPLETE: whatever the status
         * phase said, the request did not finish.
         */
        Unit->RequestState = REQ_STATE_COMPLETE;
        Unit->Srb->SrbStatus = SRB_STATUS_UNEXPECTED_BUS_FREE;
        break;
    case BUS_DATA_OUT:
    case BUS_DATA_IN:
        Unit->RequestState = REQ_STATE_DATA;
        break;
    case BUS_COMMAND:
        Unit->RequestState = REQ_STATE_COMMAND;
        break;
    case BUS_STATUS_PHASE:
        Unit->RequestState = REQ_STATE_STATUS;
        break;
    case BUS_MESSAGE_OUT:
        Unit->RequestState = REQ_STATE_MESSAGE_OUT;
        break;
    case BUS_MESSAGE_IN:
        Unit->RequestState = REQ_STATE_MESSAGE_IN;
        break;
    default:
        break;
    }
}

VOID CompleteActiveRequest(PHW_DEVICE_EXTENSION Adapter) {
    PSPECIFIC_LU_EXTENSION Unit = Adapter->ActiveLu;
    PSCSI_REQUEST_BLOCK Srb = Unit->Srb;

    /*
     * A request that ends without any status having been decided (no status
     * byte, or the status phase failed) must not go back as pending.
     */
    if (Srb != nullptr && Srb->SrbStatus == SRB_STATUS_PENDING) {
        Srb->SrbStatus = SRB_STATUS_ERROR;
        LogRequestError(Adapter, Srb, SP_INTERNAL_ADAPTER_ERROR, NO_STATUS_UNIQUE_ID);
    }
    /*
     * The port driver learns from the length how much really moved: a short
     * transfer reports the bytes that arrived, never the length asked for.
     */
    if (Srb != nullptr && Adapter->DataTransferred < Srb->DataTransferLength) {
        Srb->DataTransferLength = Adapter->DataTransferred;
    }
    /*
     * Cleared before the notification: once the port driver has the SRB back
     * nothing in the driver refers to it.
     */
    Unit->Srb = nullptr;
    Adapter->ActiveLu = nullptr;
    if (Srb != nullptr) ScsiPortNotification(RequestComplete, Adapter, Srb);
    ScsiPortNotification(NextRequest, Adapter);
}
