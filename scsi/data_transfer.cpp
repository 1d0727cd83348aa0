#include "scsi/data_transfer.h"

#include <array>

#include "scsi/byte_order.h"
#include "scsi/opcodes.h"

namespace orvane::scsi {
namespace {

using Cdb = std::span<const uint8_t>;

constexpr uint8_t kVerifyByteCheck = 0x02;  // BytChk, VERIFY byte 1
// A transfer length of 0 in READ(6) and WRITE(6) means 256 blocks.
constexpr uint32_t kBlocksOfZero6 = 256;

uint32_t NoData(Cdb, uint32_t) { return 0; }
uint32_t Byte4(Cdb c, uint32_t) { return c[4]; }
uint32_t Bytes3To4(Cdb c, uint32_t) { return ReadBe16(c, 3); }
uint32_t Bytes7To8(Cdb c, uint32_t) { return ReadBe16(c, 7); }
uint32_t Bytes6To8(Cdb c, uint32_t) { return ReadBe24(c, 6); }
uint32_t Bytes6To9(Cdb c, uint32_t) { return ReadBe32(c, 6); }
uint32_t CapacityData(Cdb, uint32_t) { return 8; }
uint32_t Blocks6(Cdb c, uint32_t block) { return (c[4] ? c[4] : kBlocksOfZero6) * block; }
uint32_t Blocks10(Cdb c, uint32_t block) { return ReadBe16(c, 7) * block; }
uint32_t VerifyData(Cdb c, uint32_t block) { return c[1] & kVerifyByteCheck ? ReadBe16(c, 7) * block : 0; }

struct Rule {
    uint8_t opcode;
    DataDirection direction;
    uint32_t (*length)(Cdb cdb, uint32_t blockLength);
};

constexpr Rule kRules[] = {
    {op::kTestUnitReady, DataDirection::None, NoData},
    {op::kRequestSense, DataDirection::In, Byte4},
    {op::kRead6, DataDirection::In, Blocks6},
    {op::kWrite6, DataDirection::Out, Blocks6},
    {op::kInquiry, DataDirection::In, Bytes3To4},
    {op::kModeSense6, DataDirection::In, Byte4},
    {op::kStartStopUnit, DataDirection::None, NoData},
    {op::kPreventAllowMediumRemoval, DataDirection::None, NoData},
    {op::kReadCapacity10, DataDirection::In, CapacityData},
    {op::kRead10, DataDirection::In, Blocks10},
    {op::kWrite10, DataDirection::Out, Blocks10},
    {op::kVerify10, DataDirection::Out, VerifyData},
    {op::kSynchronizeCache10, DataDirection::None, NoData},
    {op::kWriteBuffer, DataDirection::Out, Bytes6To8},
    {op::kReadBuffer, DataDirection::In, Bytes6To8},
    {op::kModeSense10, DataDirection::In, Bytes7To8},
    {op::kReportLuns, DataDirection::In, Bytes6To9},
};

constexpr auto kSizedOpcodes = [] {
    std::array<uint8_t, std::size(kRules)> codes{};
    for (size_t i = 0; i < codes.size(); ++i) codes[i] = kRules[i].opcode;
    return codes;
}();

}  // namespace

std::optional<DataTransfer> DataTransferOf(std::span<const uint8_t> cdb, uint32_t blockLength) {
    for (const auto& rule : kRules) {
        if (rule.opcode == cdb[0]) return DataTransfer{rule.direction, rule.length(cdb, blockLength)};
    }
    return std::nullopt;
}

std::span<const uint8_t> SizedOpcodes() { return kSizedOpcodes; }

}  // namespace orvane::scsi
