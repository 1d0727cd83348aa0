/*
 * The driver's records: the adapter record the port driver allocates for us
 * (HW_DEVICE_EXTENSION), the per-unit request record (SPECIFIC_LU_EXTENSION)
 * and the per-target flag bits. Every layer of the driver works on these; all
 * driver state hangs off them, nothing lives in globals.
 */
#ifndef ORVANE_FRAME_RECORDS_H
#define ORVANE_FRAME_RECORDS_H

#include "platform/scsi_port_interface.h"

/* Per-target flag bits, in TargetFlags. */
#define TF_UNBLOCKED 0x01     /* data-in read paced, data-out sent byte by byte */
#define TF_NO_BYTE_LINK 0x02  /* link mode detection skips LINK_BYTE */
#define TF_NO_SPLIT_LINK 0x04 /* link mode detection skips LINK_SPLIT */
#define TF_NO_EPP_LINK 0x08   /* link mode detection skips LINK_EPP */
#define TF_OPTION_BITS 0x0F   /* the bits the /z option sets and clears */

/* Flag words exist for targets 0 to 6; the adapter's default id is 7. */
#define TARGET_FLAG_WORDS 7

#define LINK_MODE_COUNT 4
#define EPP_ACTIVE_COUNT 2

/* Block routines of the link (link/block_transfer.h), picked by link mode. */
typedef VOID (*BLOCK_READ_ROUTINE)(USHORT Base, PUCHAR Buffer, ULONG Pairs);
typedef VOID (*BLOCK_WRITE_ROUTINE)(USHORT Base, const UCHAR* Buffer, ULONG Count);

typedef struct _SPECIFIC_LU_EXTENSION {
    ULONG RequestState;
    PUCHAR RequestBuffer;
    ULONG RequestLength;
    PSCSI_REQUEST_BLOCK Srb;
} SPECIFIC_LU_EXTENSION, *PSPECIFIC_LU_EXTENSION;

typedef struct _HW_DEVICE_EXTENSION {
    PUCHAR DataPointer;
    ULONG DataLength;
    PSPECIFIC_LU_EXTENSION ActiveLu;
    UCHAR PathId;
    UCHAR InitiatorId;
    UCHAR BlockDelay;
    UCHAR InquiryPending;
    ULONG TargetFlags[TARGET_FLAG_WORDS];
    ULONG BlockSize;
    UCHAR LinkMode;
    UCHAR EppActive;
    ULONG LinkBase;
    UCHAR FirstBlock;
    BLOCK_READ_ROUTINE BlockReadRoutine[LINK_MODE_COUNT];
    BLOCK_WRITE_ROUTINE BlockWriteRoutine[EPP_ACTIVE_COUNT];
    UCHAR VendorD0Command;
    UCHAR Group40Command;
    /* Bytes of the active request's buffer its data phases have moved so far;
       a data phase entered again goes on from there. Reset by the command phase. */
    ULONG DataTransferred;
    /* The target moved bytes beyond the request's length (dropped on data in,
       zeros on data out): the request cannot report plain success. */
    UCHAR DataOverrun;
    /* A byte's handshake never ended: the target kept REQ asserted after
       the byte was acknowledged. Nothing more can move on this connection,
       so the engine ends the request. Reset by StartRequest. */
    UCHAR HandshakeStalled;
    /* A data-in byte went into the adapter's read buffer after the link had
       stopped reading it, and was never read: what the target sends after it
       has no place in the buffer, so it is dropped and the request reports
       only what came before. Reset with DataOverrun. */
    UCHAR DataInBroken;
    /* The adapter's ready line has been seen low with no transfer running:
       on this adapter it shows whether the read buffer holds a byte, so the
       last block of a read can be read checked. A property of the adapter,
       learned by the data phase and kept: a byte left in the buffer by an
       earlier transfer raises the line, but says nothing of the adapter. */
    UCHAR ReadyLineTells;
} HW_DEVICE_EXTENSION, *PHW_DEVICE_EXTENSION;

/*
 * The flag word of a target. Target 7 and above have no word and read as all
 * flags clear.
 */
ULONG TargetFlagWord(const HW_DEVICE_EXTENSION* Adapter, UCHAR TargetId);

/* The parallel-port base the link works on, as a port number. */
USHORT LinkBasePort(const HW_DEVICE_EXTENSION* Adapter);

/* The SRB of the request in progress; only while a unit is active. */
PSCSI_REQUEST_BLOCK ActiveSrb(const HW_DEVICE_EXTENSION* Adapter);

/* The adapter record's address as the 32-bit unique id of a log entry. */
ULONG AdapterUniqueId(const HW_DEVICE_EXTENSION* Adapter);

#endif /* ORVANE_FRAME_RECORDS_H */
