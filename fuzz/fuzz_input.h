// The fuzz input read as a stream of choices. Once it runs out every read is
// zero, so any input, even an empty one, decodes to something definite.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvane::fuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool Empty() const { return at_ >= size_; }
    uint8_t Byte() { return Empty() ? 0 : data_[at_++]; }
    uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    // A value in [0, bound), bound > 0.
    uint32_t Below(uint32_t bound) {
        const uint32_t raw = bound <= 0x100 ? Byte() : bound <= 0x10000 ? Word() : (Word() | (uint32_t{Word()} << 16));
        return raw % bound;
    }
    // Up to count bytes, fewer when the input ends first.
    std::vector<uint8_t> Bytes(size_t count) {
        const size_t n = count < size_ - std::min(at_, size_) ? count : size_ - std::min(at_, size_);
        std::vector<uint8_t> bytes(data_ + at_, data_ + at_ + n);
        at_ += n;
        return bytes;
    }
    // The bytes read so far.
    std::span<const uint8_t> ReadSoFar() const { return {data_, std::min(at_, size_)}; }
    // Reads on from the same place in another input (one that begins with
    // the bytes read so far).
    void Rebind(const uint8_t* data, size_t size) {
        data_ = data;
        size_ = size;
    }
    std::string Rest() {
        const std::vector<uint8_t> bytes = Bytes(size_);
        return {bytes.begin(), bytes.end()};
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace orvane::fuzz
