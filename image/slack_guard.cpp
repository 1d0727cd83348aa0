#include "image/slack_guard.h"

#include <stdexcept>

#include <fmt/format.h>

namespace orvane::image {

SlackGuard::SlackGuard(Emulator& emulator, uint32_t page, uint32_t regionStart, const SlackReporter& report)
    : page_(page), slack_(regionStart - page), report_(report) {
    const uc_err error = uc_mmio_map(emulator.Engine(), page, kPageSize, &OnRead, this, &OnWrite, this);
    if (error != UC_ERR_OK) {
        throw std::runtime_error(fmt::format("emulator: map at {:#010x}: {}", page, uc_strerror(error)));
    }
}

bool SlackGuard::Allowed(uint64_t offset, unsigned size, bool write) const {
    if (offset >= slack_ && offset + size <= kPageSize) return true;
    if (report_) report_(static_cast<uint32_t>(page_ + offset), size, write);
    return false;
}

uint64_t SlackGuard::OnRead(uc_engine*, uint64_t offset, unsigned size, void* self) {
    auto& guard = *static_cast<SlackGuard*>(self);
    if (!guard.Allowed(offset, size, false)) return 0;
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) value |= uint64_t{guard.bytes_[offset + i]} << (8 * i);
    return value;
}

void SlackGuard::OnWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self) {
    auto& guard = *static_cast<SlackGuard*>(self);
    if (!guard.Allowed(offset, size, true)) return;
    for (unsigned i = 0; i < size; ++i) guard.bytes_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace orvane::image
