/*
 * Request intake, bus reset, and the port driver routines that have nothing
 * to do in a polled driver.
 */
#include "controller/primitives.h"
#include "engine/phase_engine.h"
#include "engine/request_states.h"
#include "frame/port_routines.h"

/* SCSI ids on this 8-bit bus; selection shifts by the target id. */
#define SCSI_BUS_IDS 8
/* Completion of every request the port driver holds for the bus. */
#define ALL_TARGETS 0xFF
#define ALL_UNITS 0xFF
/*
 * Time for the targets to drop off the bus after RST, and for the
 * controller's interrupt request to settle after it is cleared.
 */
#define RESET_SETTLE_STALL_US 25

/*
 * A request answered without bus work goes back at once, followed by the
 * permission for the next one. It moved no data, and its length says so.
 */
static VOID AnswerRequest(PHW_DEVICE_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, UCHAR SrbStatus) {
    Srb->SrbStatus = SrbStatus;
    Srb->DataTransferLength = 0;
    ScsiPortNotification(RequestComplete, Adapter, Srb);
    ScsiPortNotification(NextRequest, Adapter);
}

/*
 * An execute request the bus cannot carry is refused before anything
 * depends on its fields: the target id becomes a shift count in selection
 * and the CDB length a loop bound over Cdb.
 */
static BOOLEAN RefuseMalformedRequest(PHW_DEVICE_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
    if (Srb->TargetId >= SCSI_BUS_IDS) {
        AnswerRequest(Adapter, Srb, SRB_STATUS_INVALID_TARGET_ID);
        return TRUE;
    }
    if (Srb->CdbLength == 0 || Srb->CdbLength > SCSI_MAXIMUM_CDB_LENGTH) {
        AnswerRequest(Adapter, Srb, SRB_STATUS_INVALID_REQUEST);
        return TRUE;
    }
    return FALSE;
}

BOOLEAN ORVANE_STDCALL HwStartIo(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb) {
    PHW_DEVICE_EXTENSION Adapter = static_cast<PHW_DEVICE_EXTENSION>(HwDeviceExtension);

    Adapter->PathId = Srb->PathId;
    if (Srb->Function == SRB_FUNCTION_EXECUTE_SCSI && RefuseMalformedRequest(Adapter, Srb)) {
        return TRUE;
    }
    PSPECIFIC_LU_EXTENSION Unit = static_cast<PSPECIFIC_LU_EXTENSION>(
        ScsiPortGetLogicalUnit(Adapter, Adapter->PathId, Srb->TargetId, Srb->Lun));
    Srb->SrbStatus = SRB_STATUS_PENDING;

    switch (Srb->Function) {
    case SRB_FUNCTION_EXECUTE_SCSI:
        /*
         * A path or unit the port driver keeps no record for (a LUN above 7
         * with some port drivers): there is nowhere to run the request.
         */
        if (Unit == nullptr) {
            AnswerRequest(Adapter, Srb, SRB_STATUS_INVALID_LUN);
            break;
        }
        Unit->Srb = Srb;
        Unit->RequestState = REQ_STATE_SELECT;
        Unit->RequestBuffer = static_cast<PUCHAR>(Srb->DataBuffer);
        Unit->RequestLength = Srb->DataTransferLength;
        /* Runs the request to its completion, notifications included. */
        StartRequest(Adapter, Unit, Srb);
        break;
    case SRB_FUNCTION_ABORT_COMMAND:
        /*
         * No request is ever in progress between two calls, so there is
         * nothing to abort. The abort SRB itself is handed back too: a port
         * driver that never gets it back waits for it forever.
         */
        AnswerRequest(Adapter, Srb, SRB_STATUS_ABORT_FAILED);
        break;
    case SRB_FUNCTION_RESET_BUS: {
        /*
         * The reset request succeeds by being carried out, so it is handed
         * back first, and nothing touches it once it belongs to the port
         * driver again. HwResetBus then completes every other request the
         * port driver holds for the bus and sends NextRequest.
         */
        const UCHAR PathId = Srb->PathId;
        Srb->SrbStatus = SRB_STATUS_SUCCESS;
        ScsiPortNotification(RequestComplete, Adapter, Srb);
        HwResetBus(Adapter, PathId);
        break;
    }
    default:
        AnswerRequest(Adapter, Srb, SRB_STATUS_INVALID_REQUEST);
        break;
    }
    return TRUE;
}

BOOLEAN ORVANE_STDCALL HwResetBus(PVOID HwDeviceExtension, ULONG PathId) {
    PHW_DEVICE_EXTENSION Adapter = static_cast<PHW_DEVICE_EXTENSION>(HwDeviceExtension);

    /* The pulse lasts the reset hold time and the release write across the link. */
    WriteControllerRegister(Adapter, REG_INITIATOR_COMMAND, ICR_ASSERT_RST);
    ScsiPortStallExecution(RESET_HOLD_STALL_US);
    WriteControllerRegister(Adapter, REG_INITIATOR_COMMAND, ICR_NONE);
    ScsiPortStallExecution(RESET_SETTLE_STALL_US);
    ClearResetInterrupt(Adapter);
    ScsiPortStallExecution(RESET_SETTLE_STALL_US);
    ScsiPortFlushDma(Adapter);
    /*
     * The targets dropped every command on RST: the requests the port driver
     * holds for this bus are finished.
     */
    ScsiPortCompleteRequest(Adapter, static_cast<UCHAR>(PathId), ALL_TARGETS, ALL_UNITS,
                            SRB_STATUS_BUS_RESET);
    ScsiPortNotification(NextRequest, Adapter);
    return TRUE;
}

BOOLEAN ORVANE_STDCALL HwInitialize(PVOID HwDeviceExtension) {
    /* The probe in HwFindAdapter has reset the bus and settled the link. */
    (void)HwDeviceExtension;
    return TRUE;
}

BOOLEAN ORVANE_STDCALL HwInterrupt(PVOID HwDeviceExtension) {
    /*
     * Every request runs to its end inside HwStartIo by polling; an interrupt
     * routed here carries no work and is claimed so that it does not repeat.
     */
    (void)HwDeviceExtension;
    return TRUE;
}

VOID ORVANE_STDCALL HwDmaStarted(PVOID HwDeviceExtension) {
    /* No system DMA transfer is ever started. */
    (void)HwDeviceExtension;
}
