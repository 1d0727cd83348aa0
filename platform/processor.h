/*
 * Processor operations the link needs: port I/O, interrupt masking, the short
 * settling pause between two port accesses and an empty countdown loop.
 *
 * The kernel build provides them as processor instructions
 * (platform/kernel/), the hosted build hands every call to the attached port
 * bus (platform/hosted/), so that a simulated machine sees each access, each
 * pause and each countdown turn in program order.
 */
#ifndef ORVANE_PLATFORM_PROCESSOR_H
#define ORVANE_PLATFORM_PROCESSOR_H

#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One 8-bit read of an I/O port. */
UCHAR PortInByte(USHORT Port);
/* One 8-bit write of an I/O port. */
VOID PortOutByte(USHORT Port, UCHAR Value);
/* One 16-bit read: the low byte from Port, the high byte from Port + 1. */
USHORT PortInWord(USHORT Port);
/* Count 8-bit reads of the same port into consecutive bytes of Buffer. */
VOID PortInBytes(USHORT Port, PUCHAR Buffer, ULONG Count);
/* Count 8-bit writes of consecutive bytes of Buffer to the same port. */
VOID PortOutBytes(USHORT Port, const UCHAR* Buffer, ULONG Count);
/* Mask maskable interrupts on this processor. */
VOID DisableInterrupts(VOID);
/* Unmask them unconditionally (not a restore of an earlier state). */
VOID EnableInterrupts(VOID);
/* A delay of a few processor cycles between two port accesses. */
VOID SettlingPause(VOID);
/* Turns rounds of an empty countdown loop; no port access. */
VOID CountdownLoop(ULONG Turns);

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_PLATFORM_PROCESSOR_H */
