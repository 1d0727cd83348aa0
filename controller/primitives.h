/* Register access, bounded waits and byte handshakes on the controller. */
#ifndef ORVANE_CONTROLLER_PRIMITIVES_H
#define ORVANE_CONTROLLER_PRIMITIVES_H

#include "controller/controller.h"
#include "frame/records.h"

/* A fuzz build divides the wait bounds by this, so that a device that never
   answers costs milliseconds; every other build keeps the full counts. */
#ifndef ORVANE_WAIT_SCALE
#define ORVANE_WAIT_SCALE 1
#endif

#define REQUEST_WAIT_POLLS (10000000 / ORVANE_WAIT_SCALE) /* counter start: 10,000,001 polls */
#define REQUEST_WAIT_STALL_US 10
#define BLOCK_READY_WAIT_POLLS (10000000 / ORVANE_WAIT_SCALE)
#define BLOCK_READY_STALL_US 5
#define REGISTER_WAIT_STALL_US 5
#define REGISTER_WAIT_BUS_COUNT (20000 / ORVANE_WAIT_SCALE) /* bus-free wait, arbitration, selection */
#define REGISTER_WAIT_BYTE_COUNT (100000 / ORVANE_WAIT_SCALE) /* byte handshakes */
/* RST is held at least this long, however fast the link writes: a target
   that never saw the reset would keep the command it was running. */
#define RESET_HOLD_STALL_US 25

/* ReceiveByte's answer when REQ never came: neither GOOD status nor COMMAND COMPLETE. */
#define RECEIVE_BYTE_NO_REQUEST 0xFF

VOID WriteControllerRegister(PHW_DEVICE_EXTENSION Adapter, UCHAR Register, UCHAR Value);
UCHAR ReadControllerRegister(PHW_DEVICE_EXTENSION Adapter, UCHAR Register);
UCHAR ReadBusStatus(PHW_DEVICE_EXTENSION Adapter);
BOOLEAN WaitForRequest(PHW_DEVICE_EXTENSION Adapter);
BOOLEAN WaitForBlockReady(PHW_DEVICE_EXTENSION Adapter);
/* One look at the link's ready line, with no wait: TRUE when it is up. */
BOOLEAN BlockReadyNow(PHW_DEVICE_EXTENSION Adapter);
BOOLEAN WaitForRegister(PHW_DEVICE_EXTENSION Adapter, UCHAR Register, UCHAR Mask, UCHAR Expected,
                        ULONG Count);
/* WaitForRegister that also gives the last value read. */
BOOLEAN WaitForRegisterValue(PHW_DEVICE_EXTENSION Adapter, UCHAR Register, UCHAR Mask, UCHAR Expected,
                             ULONG Count, PUCHAR Last);
/*
 * TRUE when the target let go of the byte while still connected: a byte
 * whose handshake a reset or a drop-off cut short is not vouched for.
 */
BOOLEAN SendByte(PHW_DEVICE_EXTENSION Adapter, UCHAR Byte);
UCHAR ReceiveByte(PHW_DEVICE_EXTENSION Adapter);
/* After RST: clears the controller's interrupt request if the reset raised it. */
VOID ClearResetInterrupt(PHW_DEVICE_EXTENSION Adapter);

#endif /* ORVANE_CONTROLLER_PRIMITIVES_H */
