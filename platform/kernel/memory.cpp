/*
 * The two block helpers the compiler may call on its own (to zero a record
 * or copy one) even in freestanding code. The kernel image links no runtime
 * library, so they are ours: byte string instructions, small and obviously
 * correct. Written in asm so that the optimiser cannot turn them back into
 * calls to themselves.
 */
#include <stddef.h>

extern "C" void* memset(void* Destination, int Value, size_t Count) {
    void* Cursor = Destination;
    __asm__ __volatile__("rep stosb"
                         : "+D"(Cursor), "+c"(Count)
                         : "a"(static_cast<unsigned char>(Value))
                         : "memory");
    return Destination;
}

extern "C" void* memcpy(void* Destination, const void* Source, size_t Count) {
    void* Cursor = Destination;
    __asm__ __volatile__("rep movsb" : "+D"(Cursor), "+S"(Source), "+c"(Count) : : "memory");
    return Destination;
}
