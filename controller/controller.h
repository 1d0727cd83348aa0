/*
 * The 5380-family SCSI controller behind the link: register numbers, and for
 * each register the bits and values the driver uses, read and write meanings
 * named apart.
 */
#ifndef ORVANE_CONTROLLER_CONTROLLER_H
#define ORVANE_CONTROLLER_CONTROLLER_H

/* Register 0. Read: current SCSI data lines. Write: output data. */
#define REG_DATA 0

/* Register 1. Read: initiator command as written, bits 5-6 status. Write: initiator command. */
#define REG_INITIATOR_COMMAND 1
/*   written */
#define ICR_ASSERT_DATA_BUS 0x01
#define ICR_ASSERT_ATN 0x02 /* never written: the driver never raises ATN */
#define ICR_ASSERT_SEL 0x04
#define ICR_ASSERT_BSY 0x08
#define ICR_ASSERT_ACK 0x10
#define ICR_ASSERT_RST 0x80
/*   read */
#define ICR_LOST_ARBITRATION 0x20
#define ICR_ARBITRATION_IN_PROGRESS 0x40
#define ICR_STATUS_BITS (ICR_LOST_ARBITRATION | ICR_ARBITRATION_IN_PROGRESS)
/*   the values written */
#define ICR_NONE 0x00
#define ICR_SELECT_WITH_BSY (ICR_ASSERT_SEL | ICR_ASSERT_BSY | ICR_ASSERT_DATA_BUS) /* 0x0D */
#define ICR_SELECT (ICR_ASSERT_SEL | ICR_ASSERT_DATA_BUS)                           /* 0x05 */
#define ICR_DATA_BUS ICR_ASSERT_DATA_BUS                                            /* 0x01 */
#define ICR_ACK_DATA_BUS (ICR_ASSERT_ACK | ICR_ASSERT_DATA_BUS)                     /* 0x11 */

/* Register 2. Read and write: mode. */
#define REG_MODE 2
#define MODE_ARBITRATE 0x01
#define MODE_DMA 0x02
#define MODE_PARITY_CHECK 0x20
#define MODE_NONE 0x00
#define MODE_ARBITRATION (MODE_ARBITRATE | MODE_PARITY_CHECK) /* 0x21 */
#define MODE_BLOCK_TRANSFER (MODE_DMA | MODE_PARITY_CHECK)   /* 0x22 */

/* Register 3. Read and write: target command, the phase the initiator expects. */
#define REG_TARGET_COMMAND 3
#define TCR_IO 0x01
#define TCR_CD 0x02
#define TCR_MSG 0x04
#define PHASE_DATA_OUT 0
#define PHASE_DATA_IN TCR_IO                               /* 1 */
#define PHASE_COMMAND TCR_CD                               /* 2 */
#define PHASE_STATUS (TCR_CD | TCR_IO)                     /* 3 */
#define PHASE_MESSAGE_OUT (TCR_MSG | TCR_CD)               /* 6 */
#define PHASE_MESSAGE_IN (TCR_MSG | TCR_CD | TCR_IO)       /* 7 */

/* Register 4. Read: current bus status. Write: select enable. */
#define REG_BUS_STATUS 4
#define REG_SELECT_ENABLE 4
#define BUS_DBP 0x01
#define BUS_SEL 0x02
#define BUS_IO 0x04
#define BUS_CD 0x08
#define BUS_MSG 0x10
#define BUS_REQ 0x20
#define BUS_BSY 0x40
#define BUS_RST 0x80
/* What ReadBusStatus keeps: BSY, REQ and the three phase lines. */
#define BUS_PHASE_SIGNALS (BUS_BSY | BUS_REQ | BUS_MSG | BUS_CD | BUS_IO) /* 0x7C */
/* Exact ReadBusStatus values with BSY and REQ asserted, by phase. */
#define BUS_FREE 0x00
#define BUS_DATA_OUT 0x60
#define BUS_DATA_IN 0x64
#define BUS_COMMAND 0x68
#define BUS_STATUS_PHASE 0x6C
#define BUS_MESSAGE_OUT 0x78
#define BUS_MESSAGE_IN 0x7C

/* Register 5. Read: bus and status. Write: start DMA send. */
#define REG_BUS_AND_STATUS 5
#define REG_START_DMA_SEND 5
#define BAS_INTERRUPT 0x10
#define START_DMA_VALUE 0xFF

/* Register 6. Read: input data. Write: start DMA target receive (never written). */
#define REG_INPUT_DATA 6

/* Register 7. Read: reset parity/interrupt. Write: start DMA initiator receive (never written). */
#define REG_RESET_INTERRUPT 7

#define CONTROLLER_REGISTER_COUNT 8

#endif /* ORVANE_CONTROLLER_CONTROLLER_H */
