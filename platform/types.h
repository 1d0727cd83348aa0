/*
 * Basic types of the port driver interface, as an i386 kernel driver sees them.
 *
 * Our own declarations: nothing here is taken from a driver kit. Only
 * <stdint.h>/<stddef.h> are used so that the same header serves the
 * freestanding kernel build and the hosted build.
 */
#ifndef ORVANE_PLATFORM_TYPES_H
#define ORVANE_PLATFORM_TYPES_H

#include <stddef.h>
#include <stdint.h>

typedef uint8_t UCHAR;
typedef uint16_t USHORT;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef int64_t LONGLONG;
typedef char CHAR;
typedef UCHAR BOOLEAN;
typedef void VOID;
typedef void* PVOID;
typedef UCHAR* PUCHAR;
typedef CHAR* PCHAR;
typedef BOOLEAN* PBOOLEAN;
typedef ULONG* PULONG;

/* The interface's result codes (NTSTATUS): ULONG-sized, high bits give severity. */
typedef LONG NTSTATUS;

#define TRUE 1
#define FALSE 0

/*
 * Calling conventions. The port driver calls the registered routines, and the
 * driver calls its services, with the stdcall convention of an i386 kernel
 * driver. On other processors (the hosted build on x86-64) there is one
 * convention and the attribute would only draw a warning.
 */
#if defined(__i386__)
#define ORVANE_STDCALL __attribute__((stdcall))
#define ORVANE_CDECL __attribute__((cdecl))
#else
#define ORVANE_STDCALL
#define ORVANE_CDECL
#endif

/* A 64-bit physical address, split as the i386 port driver stores it. */
typedef union _PHYSICAL_ADDRESS {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} PHYSICAL_ADDRESS, SCSI_PHYSICAL_ADDRESS;

#endif /* ORVANE_PLATFORM_TYPES_H */
