/*
 * Finding the adapter. It has no configuration the system could read, so
 * each standard parallel-port base is tried in turn: the SCSI bus is reset
 * through it and the controller behind it must show a 5380's after-reset
 * register values. At the base that answers, the link mode is settled before
 * the first request.
 */
#include "controller/probe.h"

#include "controller/controller.h"
#include "controller/primitives.h"
#include "link/link.h"
#include "link/mode_detection.h"
#include "platform/scsi_port_interface.h"
#include "platform/processor.h"

/* The bases in the order the probe tries them. */
static const USHORT ProbeBases[PROBE_BASE_COUNT] = {0x378, 0x278, 0x3BC};

/* Registers 0, 2, 3 and 6 read 0x00 after a reset; the others are not checked. */
#define SIGNATURE_ZERO_REGISTERS                                                   \
    ((1u << REG_DATA) | (1u << REG_MODE) | (1u << REG_TARGET_COMMAND) |             \
     (1u << REG_INPUT_DATA))
#define SIGNATURE_VALUE 0x00

VOID SettleDelay(ULONG Count) {
    /* Split into short stalls: the port driver busy-waits each one. */
    for (ULONG Turn = 0; Turn < Count; ++Turn) {
        for (ULONG Stall = 0; Stall < SETTLE_STALLS_PER_COUNT; ++Stall) {
            ScsiPortStallExecution(SETTLE_STALL_US);
        }
    }
}

/*
 * All eight registers are read in order, ending with the reset-interrupt
 * register, whose read clears the controller's interrupt request and parity
 * error; the first failed check stops the reads.
 */
BOOLEAN CheckRegisterSignature(PHW_DEVICE_EXTENSION Adapter) {
    for (UCHAR Reg = 0; Reg < CONTROLLER_REGISTER_COUNT; ++Reg) {
        const UCHAR Value = ReadControllerRegister(Adapter, Reg);
        const BOOLEAN Checked = (SIGNATURE_ZERO_REGISTERS >> Reg) & 1u;
        if (Checked && Value != SIGNATURE_VALUE) return FALSE;
    }
    return TRUE;
}

BOOLEAN ProbeAdapter(PHW_DEVICE_EXTENSION Adapter) {
    /* What the probe last wrote to the initiator command register. */
    UCHAR InitiatorCommand = ICR_NONE;
    BOOLEAN Found = FALSE;

    for (ULONG Turn = 0; Turn < PROBE_BASE_COUNT && !Found; ++Turn) {
        Adapter->LinkBase = ProbeBases[Turn];

        /* RST stays asserted for one register read and the reset hold time. */
        InitiatorCommand = static_cast<UCHAR>(InitiatorCommand | ICR_ASSERT_RST);
        WriteControllerRegister(Adapter, REG_INITIATOR_COMMAND, InitiatorCommand);
        (VOID) ReadControllerRegister(Adapter, REG_INITIATOR_COMMAND);
        ScsiPortStallExecution(RESET_HOLD_STALL_US);
        InitiatorCommand = static_cast<UCHAR>(InitiatorCommand & ~ICR_ASSERT_RST);
        WriteControllerRegister(Adapter, REG_INITIATOR_COMMAND, InitiatorCommand);
        SettleDelay(SETTLE_AFTER_RESET);

        ClearResetInterrupt(Adapter);

        if (CheckRegisterSignature(Adapter)) {
            SettleDelay(SETTLE_AFTER_FOUND);
            Found = TRUE;
        }
    }

    if (!Found) {
        Adapter->LinkBase = 0;
        return FALSE;
    }

    /*
     * The echo test runs raw read cycles, so the whole detection is one
     * masked, saved stretch. The initiator command register is the echo:
     * the probe knows what it last wrote there.
     */
    const USHORT Base = LinkBasePort(Adapter);
    DisableInterrupts();
    const LINK_PORT_STATE Saved = LinkSavePort(Base);
    (VOID) DetectLinkMode(Adapter, REG_INITIATOR_COMMAND, InitiatorCommand);
    (VOID) UpdateEppActive(Adapter);
    LinkRestorePort(Base, Saved);
    EnableInterrupts();
    return TRUE;
}
