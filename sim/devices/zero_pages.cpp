#include "sim/devices/zero_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "sim/machine/machine_config.h"

namespace orvane::sim {

ZeroPages::ZeroPages(uint64_t size) {
    if (size == 0) return;
    if (size > SIZE_MAX) throw MachineError(fmt::format("no room for a medium of {} bytes", size));
    void* at = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
        throw MachineError(fmt::format("no room for a medium of {} bytes", size));
    data_ = static_cast<uint8_t*>(at);
    size_ = static_cast<size_t>(size);
}

ZeroPages::~ZeroPages() {
    if (data_) munmap(data_, size_);
}

ZeroPages::ZeroPages(ZeroPages&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ZeroPages& ZeroPages::operator=(ZeroPages&& other) noexcept {
    if (this != &other) {
        if (data_) munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

}  // namespace orvane::sim
