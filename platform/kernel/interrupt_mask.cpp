/*
 * Masking of maskable interrupts on this processor. The memory clobber keeps
 * the compiler from moving any access of the records into or out of the
 * masked stretch.
 */
#include "platform/processor.h"

extern "C" VOID DisableInterrupts(VOID) { __asm__ __volatile__("cli" : : : "memory"); }

extern "C" VOID EnableInterrupts(VOID) { __asm__ __volatile__("sti" : : : "memory"); }
