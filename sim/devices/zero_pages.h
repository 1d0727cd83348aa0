// A medium's bytes held in anonymous memory that reads as zeros: the system
// hands out a page only when it is first written, so a large blank disk
// costs neither time nor memory at power-on, only for what is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orvane::sim {

class ZeroPages {
public:
    ZeroPages() = default;
    // Throws MachineError when the address space cannot hold the size.
    explicit ZeroPages(uint64_t size);
    ~ZeroPages();
    ZeroPages(ZeroPages&& other) noexcept;
    ZeroPages& operator=(ZeroPages&& other) noexcept;
    ZeroPages(const ZeroPages&) = delete;
    ZeroPages& operator=(const ZeroPages&) = delete;

    std::span<uint8_t> Bytes() const { return {data_, size_}; }
    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace orvane::sim
