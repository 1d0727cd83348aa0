/*
 * Controller register access, the bounded waits and the byte handshakes.
 * Every register access crosses the link at LinkBase; the waits are polling
 * loops with a fixed bound and a fixed stall, since the driver never takes
 * an interrupt from the controller.
 */
#include "controller/primitives.h"

#include "link/link.h"
#include "platform/scsi_port_interface.h"
#include "platform/processor.h"

/* The bus lines a byte handshake waits on. */
#define HANDSHAKE_REQ_AND_IO (BUS_REQ | BUS_IO)
#define HANDSHAKE_TARGET_OFFERS (BUS_REQ | BUS_IO) /* data towards the initiator */
#define HANDSHAKE_TARGET_ASKS BUS_REQ               /* data towards the target */
#define HANDSHAKE_REQ_RELEASED 0x00

/*
 * The error log wants the request's path, target and unit, so a time-out
 * outside a request (the probe, a bus reset) leaves no entry. The unique id
 * is the adapter record's address, which tells adapters apart in the log.
 * A unit is active only while it holds its SRB (StartRequest sets ActiveLu
 * after HwStartIo set Srb; CompleteActiveRequest clears both).
 */
static VOID LogWaitTimeout(PHW_DEVICE_EXTENSION Adapter) {
    if (Adapter->ActiveLu == nullptr) return;
    const PSCSI_REQUEST_BLOCK Srb = ActiveSrb(Adapter);
    ScsiPortLogError(Adapter, Srb, Srb->PathId, Srb->TargetId, Srb->Lun, SP_REQUEST_TIMEOUT,
                     AdapterUniqueId(Adapter));
}

VOID WriteControllerRegister(PHW_DEVICE_EXTENSION Adapter, UCHAR Register, UCHAR Value) {
    LinkWriteRegister(LinkBasePort(Adapter), Register, Value);
}

UCHAR ReadControllerRegister(PHW_DEVICE_EXTENSION Adapter, UCHAR Register) {
    return LinkReadRegister(LinkBasePort(Adapter), Register);
}

/* RST, SEL and parity are of no interest to the phase decode. */
UCHAR ReadBusStatus(PHW_DEVICE_EXTENSION Adapter) {
    return static_cast<UCHAR>(ReadControllerRegister(Adapter, REG_BUS_STATUS) & BUS_PHASE_SIGNALS);
}

BOOLEAN WaitForRequest(PHW_DEVICE_EXTENSION Adapter) {
    for (ULONG Remaining = REQUEST_WAIT_POLLS;; --Remaining) {
        if (ReadBusStatus(Adapter) & BUS_REQ) return TRUE;
        ScsiPortStallExecution(REQUEST_WAIT_STALL_US);
        if (Remaining == 0) break;
    }
    LogWaitTimeout(Adapter);
    return FALSE;
}

/*
 * Interrupts are held off for one poll and its stall at a time, never for
 * the whole wait. The status read changes nothing on the port, so the port
 * is not saved around it.
 */
BOOLEAN WaitForBlockReady(PHW_DEVICE_EXTENSION Adapter) {
    const USHORT Base = LinkBasePort(Adapter);
    for (ULONG Remaining = BLOCK_READY_WAIT_POLLS;; --Remaining) {
        BOOLEAN Ready = FALSE;
        DisableInterrupts();
        (VOID) LinkPollStatus(Base, &Ready);
        if (Ready) {
            EnableInterrupts();
            return TRUE;
        }
        ScsiPortStallExecution(BLOCK_READY_STALL_US);
        EnableInterrupts();
        if (Remaining == 0) break;
    }
    LogWaitTimeout(Adapter);
    return FALSE;
}

BOOLEAN BlockReadyNow(PHW_DEVICE_EXTENSION Adapter) {
    BOOLEAN Ready = FALSE;
    DisableInterrupts();
    (VOID) LinkPollStatus(LinkBasePort(Adapter), &Ready);
    EnableInterrupts();
    return Ready;
}

/* Count + 1 polls, each failed one followed by a stall; the caller decides what a time-out means. */
BOOLEAN WaitForRegisterValue(PHW_DEVICE_EXTENSION Adapter, UCHAR Register, UCHAR Mask, UCHAR Expected,
                             ULONG Count, PUCHAR Last) {
    for (ULONG Remaining = Count;; --Remaining) {
        const UCHAR Value = ReadControllerRegister(Adapter, Register);
        *Last = Value;
        if (static_cast<UCHAR>(Value & Mask) == Expected) return TRUE;
        ScsiPortStallExecution(REGISTER_WAIT_STALL_US);
        if (Remaining == 0) return FALSE;
    }
}

BOOLEAN WaitForRegister(PHW_DEVICE_EXTENSION Adapter, UCHAR Register, UCHAR Mask, UCHAR Expected,
                        ULONG Count) {
    UCHAR Last = 0;
    return WaitForRegisterValue(Adapter, Register, Mask, Expected, Count, &Last);
}

/*
 * ACK is raised only once the target asks for the byte, and released only
 * once it has dropped REQ; the wait for REQ to drop runs in any case so that
 * a target that never asked still gets its time. The data lines stay driven
 * after the byte (initiator command 0x01) until a phase writes the register.
 * A REQ that never drops is a target that hangs on the byte: the adapter
 * record says so, and the engine ends the request.
 */
BOOLEAN SendByte(PHW_DEVICE_EXTENSION Adapter, UCHAR Byte) {
    WriteControllerRegister(Adapter, REG_DATA, Byte);
    const BOOLEAN Asked = WaitForRegister(Adapter, REG_BUS_STATUS, HANDSHAKE_REQ_AND_IO,
                                          HANDSHAKE_TARGET_ASKS, REGISTER_WAIT_BYTE_COUNT);
    if (Asked) WriteControllerRegister(Adapter, REG_INITIATOR_COMMAND, ICR_ACK_DATA_BUS);
    UCHAR Bus = 0;
    if (WaitForRegisterValue(Adapter, REG_BUS_STATUS, BUS_REQ, HANDSHAKE_REQ_RELEASED,
                             REGISTER_WAIT_BYTE_COUNT, &Bus)) {
        WriteControllerRegister(Adapter, REG_INITIATOR_COMMAND, ICR_DATA_BUS);
        /*
         * A byte the target never asked for was not taken; REQ gone with the
         * target itself (a reset, a drop-off) leaves unknown whether it was.
         */
        return Asked && (Bus & BUS_BSY) != 0;
    }
    Adapter->HandshakeStalled = TRUE;
    return FALSE;
}

/*
 * The byte is read from the current data lines while REQ is up and before
 * ACK is raised. When REQ never comes there is no byte: the answer is
 * RECEIVE_BYTE_NO_REQUEST, which the status phase cannot take for GOOD and
 * the message-in phase cannot take for COMMAND COMPLETE (both 0x00). ACK is
 * released whether or not the target dropped REQ; one that did not is noted
 * in the adapter record, as in SendByte.
 */
UCHAR ReceiveByte(PHW_DEVICE_EXTENSION Adapter) {
    UCHAR Byte = RECEIVE_BYTE_NO_REQUEST;
    if (WaitForRegister(Adapter, REG_BUS_STATUS, HANDSHAKE_REQ_AND_IO, HANDSHAKE_TARGET_OFFERS,
                        REGISTER_WAIT_BYTE_COUNT)) {
        Byte = ReadControllerRegister(Adapter, REG_DATA);
        WriteControllerRegister(Adapter, REG_INITIATOR_COMMAND, ICR_ACK_DATA_BUS);
    }
    if (!WaitForRegister(Adapter, REG_BUS_STATUS, BUS_REQ, HANDSHAKE_REQ_RELEASED,
                         REGISTER_WAIT_BYTE_COUNT)) {
        Adapter->HandshakeStalled = TRUE;
    }
    WriteControllerRegister(Adapter, REG_INITIATOR_COMMAND, ICR_NONE);
    return Byte;
}

/*
 * RST raises the controller's interrupt request; reading the reset register
 * clears it. It is read only when set, since the read has side effects.
 */
VOID ClearResetInterrupt(PHW_DEVICE_EXTENSION Adapter) {
    if (ReadControllerRegister(Adapter, REG_BUS_AND_STATUS) & BAS_INTERRUPT) {
        (VOID) ReadControllerRegister(Adapter, REG_RESET_INTERRUPT);
    }
}
