#include "tools/block_device.h"

#include <algorithm>
#include <optional>
#include <fmt/format.h>

#include "tools/command_outcome.h"
#include "tools/exit_codes.h"

namespace orvane::tools {
namespace {

// Bytes a piece of a streamed read holds: large enough that requests are
// full-sized, small enough that memory stays flat on a whole-device copy.
constexpr uint64_t kPieceBytes = 1024 * 1024;

}  // namespace

BlockGeometry ReadGeometry(Session& session, const DeviceAddress& address) {
    session.RequirePresent(address.id);
    const host::CapacityResult result = session.Helpers().ReadCapacity(address.id, address.lun);
    RequireSuccess(result.command, "READ CAPACITY");
    if (result.blockLength == 0) {
        throw ToolError(ExitCode::ScsiError, "READ CAPACITY reported a block length of 0");
    }
    return {result.Blocks(), result.blockLength};
}

void RequireRange(const BlockGeometry& geometry, uint64_t lba, uint64_t count) {
    if (count == 0) {
        throw ToolError(ExitCode::Usage, "the count must be at least 1");
    }
    if (lba >= geometry.blocks || count > geometry.blocks - lba) {
        // Said without lba + count, which may not fit in 64 bits.
        throw ToolError(
            ExitCode::Usage,
            fmt::format(
                "{} blocks at LBA {} run past the end of the device ({} blocks: LBA 0 to {})",
                count, lba, geometry.blocks, geometry.blocks - 1));
    }
}

void ReadBlocks(Session& session, const DeviceAddress& address, const BlockGeometry& geometry,
                uint64_t lba, uint64_t count,
                const std::function<void(std::span<const uint8_t>)>& sink) {
    const uint64_t perPiece = std::max<uint64_t>(1, kPieceBytes / geometry.blockLength);
    for (uint64_t done = 0; done < count;) {
        const uint64_t blocks = std::min(perPiece, count - done);
        const uint64_t first = lba + done;
        const host::ReadResult result = session.Helpers().Read(
            address.id, static_cast<uint32_t>(first), static_cast<uint32_t>(blocks),
            geometry.blockLength, address.lun);
        if (!result.command.Ok()) {
            sink(result.data);
            const std::string request =
                fmt::format("READ(10) of blocks {} to {}", first, first + blocks - 1);
            // The device named the block it could not read: that is the
            // news, the request around it only where it came from.
            if (const std::optional<uint64_t> bad = FailedBlock(result.command)) {
                throw ToolError(BlockOutcomeCode(result.command),
                                fmt::format("block {} cannot be read ({}): {}", *bad, request,
                                            DescribeOutcome(result.command)));
            }
            RequireSuccess(result.command, request);
        }
        sink(result.data);
        done += blocks;
    }
}

}  // namespace orvane::tools
