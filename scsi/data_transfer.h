// Which way a command's data goes and how many bytes of it there are, read
// from its own CDB: what a carrier of commands must know before the target
// sees the command. READ and WRITE count blocks, so their length needs the
// logical unit's block length.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace orvane::scsi {

enum class DataDirection : uint8_t { None, In, Out };

struct DataTransfer {
    DataDirection direction = DataDirection::None;
    uint32_t length = 0;
};

// Nullopt for a code whose data this vocabulary cannot size from the CDB.
// The CDB holds at least the opcode group's length.
std::optional<DataTransfer> DataTransferOf(std::span<const uint8_t> cdb, uint32_t blockLength);

// The codes DataTransferOf sizes, in ascending order.
std::span<const uint8_t> SizedOpcodes();

}  // namespace orvane::scsi
