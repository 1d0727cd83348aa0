// The machine description: every knob of the simulated PC as a named field.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/scsi/script.h"

namespace orvane::sim {

// Parallel-port kinds by what the port can do beyond driving its data lines:
// Split reads control bits 1-3 back as the lines show them, Ps2 reverses its
// data lines, Epp reverses them and runs EPP cycles.
enum class PortKind : uint8_t { Spp, Split, Ps2, Epp };

struct PortConfig {
    uint16_t base = 0x378;  // 0x378, 0x278 or 0x3BC
    PortKind kind = PortKind::Epp;
    // An adapter hangs on this port. A machine may have several, each with
    // its own SCSI bus; the one at the first base in probe order (0x378,
    // 0x278, 0x3BC) has the targets, the others' buses carry no devices.
    bool adapter = true;
};

enum class DeviceKind : uint8_t { None, Disk, Cdrom, Scanner, Scripted, Iscsi };

struct DeviceTiming {
    uint64_t selectionDelayNs = 5'000;  // selection seen to BSY raised
    uint64_t commandLatencyNs = 0;      // last CDB byte to the first byte of the next phase
    uint64_t blockLatencyNs = 0;        // before every 512 data bytes
    uint64_t byteDelayNs = 0;           // before every REQ
    uint64_t spinUpNs = 0;              // disk: NOT READY from power-on until this time
    // A pause before data byte pauseAtByte of every data phase (counted from
    // the phase's first byte), wherever it falls in a block: a target whose
    // data stops in the middle of what the initiator reads as one block.
    uint32_t pauseAtByte = 0;
    uint64_t pauseNs = 0;               // 0: no such pause
    // Reaction times of the handshake, well under one port access.
    uint64_t reqDropNs = 100;           // ACK raised to REQ dropped
    uint64_t reqAgainNs = 200;          // ACK dropped to the next REQ, at least
    uint64_t dataValidNs = 55;          // data on the lines before REQ (deskew and cable skew)
    // Each reaction time stretched by up to this much, drawn from a generator
    // seeded with jitterSeed and the target's id; 0: no jitter.
    uint64_t jitterNs = 0;
    uint64_t jitterSeed = 0;
};

// The timing a device kind has unless the configuration says otherwise (its
// row in sim/devices/device_kinds.h).
DeviceTiming DefaultTiming(DeviceKind kind);

struct DeviceConfig {
    DeviceKind kind = DeviceKind::None;
    // Disk or CD-ROM: the image file (must exist; it is never truncated or
    // grown). Empty: a disk in memory, or the CD-ROM's built-in image.
    // Scanner: a PGM picture it scans; empty: its test pattern.
    std::string image;
    // Disk: the medium is write-protected, whatever its image allows. An
    // image nobody may write makes it so as well.
    bool readOnly = false;
    // Disk: size in bytes, a multiple of 512; 0 takes the image's size (or
    // 64 MiB in memory). Given with an image, the image must be this size.
    uint64_t sizeBytes = 0;
    DeviceTiming timing;
    // Scripted target: the script of each connection in turn; the last one
    // repeats for every later connection.
    std::vector<Script> scripts;
    // Disk: blocks that cannot be read (a failing medium): a READ that
    // touches one answers MEDIUM ERROR, UNRECOVERED READ ERROR.
    std::vector<uint64_t> badBlocks;
    // iSCSI target: iscsi://[user[%password]@]host[:port]/target-iqn/lun.
    std::string url;
    // iSCSI target: how long the login, and each command, may wait for the
    // target before it counts as gone (seconds). The defaults are open-iscsi's
    // login time-out and the Linux disk's command time-out.
    uint32_t iscsiConnectTimeoutS = 15;
    uint32_t iscsiRequestTimeoutS = 30;
    // Logical units present: LUN 0 to luns - 1.
    uint8_t luns = 1;
};

// A second initiator on the bus.
struct RivalConfig {
    uint8_t id = 6;
    uint64_t arbitrateAtNs = 0;  // it starts to arbitrate once the clock passes this
    uint64_t holdNs = 100'000;   // having won, it keeps the bus (BSY) this long
};

struct MachineConfig {
    uint32_t ioCycleNs = 1000;  // one 8-bit ISA I/O cycle
    uint32_t pauseNs = 50;      // one settling pause
    uint32_t turnNs = 20;       // one turn of a countdown loop
    std::vector<PortConfig> ports;
    std::array<DeviceConfig, 8> targets;  // by SCSI id, on the first adapter's bus
    std::optional<RivalConfig> rival;
    // EPP block transfers move runs of plain handshakes at once
    // (sim/block_run.h); off, every byte takes the per-byte path. Both give
    // the same machine, and the suite holds them to it.
    bool blockRuns = true;
};

// One EPP port at 0x378 with the adapter; a 64 MiB disk in memory at id 0,
// a CD-ROM over its built-in image at id 3, the scanner at id 5.
MachineConfig DefaultMachineConfig();

// Anything wrong with a machine configuration or its images.
class MachineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};


}  // namespace orvane::sim
