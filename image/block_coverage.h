// The image's own basic blocks counted as they run: every block of the
// image's code reached adds one to a counter of its own (the block's offset
// in the image, modulo the counters there are; none wraps when the image is
// no larger than the counters), stopping at 255. A fuzzer that reads the
// counters steers by the paths of the shipped bytes as well as the hosted
// build's.
#pragma once

#include <cstdint>
#include <span>

#include "image/emulator.h"
#include "image/pe_mapping.h"

namespace orvane::image {

class BlockCoverage {
public:
    // Counts into `counters` (which must outlive the engine's runs) the
    // blocks that start inside the mapped image.
    BlockCoverage(Emulator& emulator, const MappedImage& image, std::span<uint8_t> counters);
    BlockCoverage(const BlockCoverage&) = delete;
    BlockCoverage& operator=(const BlockCoverage&) = delete;

private:
    static void OnBlock(uc_engine* uc, uint64_t address, uint32_t size, void* self);

    uint32_t base_;
    std::span<uint8_t> counters_;
};

}  // namespace orvane::image
