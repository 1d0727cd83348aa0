/*
 * Link mode detection: the echo test. A register whose value is known is
 * read LINK_ECHO_READS times in each candidate mode, fastest block mode
 * first; the first mode in which every read gives the known value is taken.
 * Nibble reads work on every port and are never tested: they are what the
 * adapter keeps when nothing else passes.
 *
 * The caller masks interrupts and saves the port around the whole test.
 */
#include "link/mode_detection.h"

#include "controller/controller.h"
#include "link/link.h"

typedef UCHAR (*LINK_READ_CYCLE)(USHORT Base, UCHAR Register);

/*
 * No chipset has EPP at 0x3BC: its EPP address and data registers would be
 * 0x3BF and 0x3C0, the display adapter's ports. The test is never run there.
 */
#define LINK_NO_EPP_BASE 0x3BC

/* One mismatching read fails the mode: a port that is right only most of the time is not used. */
static BOOLEAN LinkEchoTestPasses(USHORT Base, UCHAR Register, UCHAR Expected,
                                  LINK_READ_CYCLE ReadCycle) {
    for (ULONG Read = 0; Read < LINK_ECHO_READS; ++Read) {
        if (ReadCycle(Base, Register) != Expected) return FALSE;
    }
    return TRUE;
}

UCHAR DetectLinkMode(PHW_DEVICE_EXTENSION Adapter, UCHAR Register, UCHAR Expected) {
    /* The option string's mode-skip bits live in target 0's flag word. */
    const ULONG Flags = Adapter->TargetFlags[0];
    const USHORT Base = LinkBasePort(Adapter);

    /*
     * The initiator command register reads its arbitration status in bits 5
     * and 6 instead of what was written; only the expected value is masked,
     * the read value is compared whole.
     */
    if (Register == REG_INITIATOR_COMMAND) {
        Expected = static_cast<UCHAR>(Expected & ~ICR_STATUS_BITS);
    }

    if (!(Flags & TF_NO_EPP_LINK) && Base != LINK_NO_EPP_BASE &&
        LinkEchoTestPasses(Base, Register, Expected, LinkEppReadCycle)) {
        Adapter->LinkMode = LINK_EPP;
        return LINK_EPP;
    }
    if (!(Flags & TF_NO_BYTE_LINK) && LinkEchoTestPasses(Base, Register, Expected, LinkByteReadCycle)) {
        Adapter->LinkMode = LINK_BYTE;
        return LINK_BYTE;
    }
    if (!(Flags & TF_NO_SPLIT_LINK) &&
        LinkEchoTestPasses(Base, Register, Expected, LinkSplitReadCycle)) {
        Adapter->LinkMode = LINK_SPLIT;
        return LINK_SPLIT;
    }
    /* LinkMode is left alone: the defaults put LINK_NIBBLE there. */
    return LINK_NIBBLE;
}

UCHAR UpdateEppActive(PHW_DEVICE_EXTENSION Adapter) {
    Adapter->EppActive = (Adapter->LinkMode == LINK_EPP) ? 1 : 0;
    return Adapter->EppActive;
}
