#include "image/block_coverage.h"

#include <stdexcept>

namespace orvane::image {

BlockCoverage::BlockCoverage(Emulator& emulator, const MappedImage& image, std::span<uint8_t> counters)
    : base_(image.base), counters_(counters) {
    if (counters_.empty()) throw std::invalid_argument("block coverage needs at least one counter");
    uc_hook hook;
    if (uc_hook_add(emulator.Engine(), &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&OnBlock), this,
                    image.base, uint64_t{image.base} + image.size - 1) != UC_ERR_OK) {
        throw std::runtime_error("the emulator refused a block hook over the image");
    }
}

void BlockCoverage::OnBlock(uc_engine*, uint64_t address, uint32_t, void* self) {
    auto* coverage = static_cast<BlockCoverage*>(self);
    uint8_t& counter = coverage->counters_[(static_cast<uint32_t>(address) - coverage->base_) %
                                           coverage->counters_.size()];
    if (counter != 0xFF) ++counter;
}

}  // namespace orvane::image
