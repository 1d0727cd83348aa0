/*
 * Processor port I/O for the kernel image: each operation is the i386
 * instruction itself, so every access reaches the bus once, in program order,
 * straight from the miniport and not through the port driver.
 *
 * The asm statements are volatile, which keeps them in order with one
 * another; they need no memory clobber except where the instruction itself
 * reads or writes the caller's buffer.
 */
#include "platform/processor.h"

extern "C" UCHAR PortInByte(USHORT Port) {
    UCHAR Value;
    __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
    return Value;
}

extern "C" VOID PortOutByte(USHORT Port, UCHAR Value) {
    __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port));
}

/* One 16-bit bus cycle: on the ISA bus an 8-bit device answers it as two
 * byte cycles, Port then Port + 1, low byte first. */
extern "C" USHORT PortInWord(USHORT Port) {
    USHORT Value;
    __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(Port));
    return Value;
}

/* The direction flag is clear on entry to any routine (the i386 calling
 * convention guarantees it), so the string instructions walk the buffer
 * upwards. */
extern "C" VOID PortInBytes(USHORT Port, PUCHAR Buffer, ULONG Count) {
    __asm__ __volatile__("rep insb" : "+D"(Buffer), "+c"(Count) : "d"(Port) : "memory");
}

extern "C" VOID PortOutBytes(USHORT Port, const UCHAR* Buffer, ULONG Count) {
    __asm__ __volatile__("rep outsb" : "+S"(Buffer), "+c"(Count) : "d"(Port) : "memory");
}
