// A disk or CD-ROM seen as blocks: its geometry from READ CAPACITY, the
// range a verb asks for checked against it, and reads in pieces small
// enough to stream.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "tools/device_flags.h"
#include "tools/session.h"

namespace orvane::tools {

struct BlockGeometry {
    uint64_t blocks = 0;
    uint32_t blockLength = 0;
    uint64_t Bytes() const { return blocks * blockLength; }
};

// The device must be present and answer READ CAPACITY with a block length.
BlockGeometry ReadGeometry(Session& session, const DeviceAddress& address);

// Usage error unless blocks lba .. lba + count - 1 all exist (count >= 1).
void RequireRange(const BlockGeometry& geometry, uint64_t lba, uint64_t count);

// Reads the range a piece at a time, handing each piece to `sink` as it
// arrives; a failing piece throws ToolError after the pieces before it were
// handed over, naming the block the device could not read where it says.
void ReadBlocks(Session& session, const DeviceAddress& address, const BlockGeometry& geometry,
                uint64_t lba, uint64_t count,
                const std::function<void(std::span<const uint8_t>)>& sink);

}  // namespace orvane::tools
