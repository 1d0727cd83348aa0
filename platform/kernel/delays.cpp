/*
 * The link's two delays as processor work: neither touches a port, and both
 * are volatile asm so that the optimiser can neither drop nor merge them.
 */
#include "platform/processor.h"

/* Two short jumps: a few cycles, and on the older processors each also
 * flushes the prefetch queue, so the next port access cannot be issued early. */
extern "C" VOID SettlingPause(VOID) { __asm__ __volatile__("jmp 1f\n1:\n\tjmp 2f\n2:"); }

/* Turns rounds of a register countdown; no turns at all for 0 (a bare
 * decrement loop would otherwise run 2^32 times). */
extern "C" VOID CountdownLoop(ULONG Turns) {
    __asm__ __volatile__(
        "test %0, %0\n\t"
        "jz 2f\n"
        "1:\n\t"
        "dec %0\n\t"
        "jnz 1b\n"
        "2:"
        : "+r"(Turns)
        :
        : "cc");
}
