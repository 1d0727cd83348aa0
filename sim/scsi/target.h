// A SCSI target as tests see it from outside the bus: which device it is,
// what passed between it and the initiator, and the medium it serves.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/machine/machine_config.h"

namespace orvane::sim {

// One connection, from selection to bus free, as the target saw it.
struct Exchange {
    std::vector<uint8_t> command;     // CDB bytes taken
    std::vector<uint8_t> dataIn;      // data bytes given
    std::vector<uint8_t> dataOut;     // data bytes taken
    std::vector<uint8_t> messageOut;  // message bytes taken
    std::vector<uint8_t> messageIn;   // message bytes given
    int status = -1;                  // status byte given, -1 for none
    bool ended = false;               // the target released the bus
};

class Target {
public:
    virtual ~Target() = default;
    virtual uint8_t Id() const = 0;
    virtual DeviceKind Kind() const = 0;
    // The latest connections (up to 256, and of the finished ones no more than
    // a mebibyte of data), oldest first.
    virtual const std::vector<Exchange>& Exchanges() const = 0;
    // The medium's bytes (disk and CD-ROM; empty for the others). Changing
    // them changes what the target serves; the image is written back on Flush.
    virtual std::span<uint8_t> Medium() = 0;
};

}  // namespace orvane::sim
