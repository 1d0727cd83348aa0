// The image's block counters (image/block_coverage.h) in memory two
// processes share: the fuzz target makes it (an anonymous memory file) and
// hands the file to its image server, whose runs of the image count into
// it, every child the server forks included; after each input the target
// takes the counts into libFuzzer's extra counters and clears them for the
// next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orvane::fuzz {

// One counter a byte of the image: the shipped images are a few pages.
inline constexpr size_t kImageCounters = 64 * 1024;

class ImageCounters {
public:
    // New counters, all zero.
    static ImageCounters Make();
    // The counters of the memory file open as `fd` (handed over by the
    // target); breaches when it is not one of theirs.
    static ImageCounters Inherited(int fd);
    ~ImageCounters();
    ImageCounters(ImageCounters&& other) noexcept;
    ImageCounters& operator=(ImageCounters&&) = delete;
    ImageCounters(const ImageCounters&) = delete;
    ImageCounters& operator=(const ImageCounters&) = delete;

    int Fd() const { return fd_; }
    std::span<uint8_t> Counts() { return {counts_, kImageCounters}; }
    // Moves the counts into `into` (as many as fit) and clears them.
    void TakeInto(std::span<uint8_t> into);

private:
    ImageCounters(int fd, uint8_t* counts) : fd_(fd), counts_(counts) {}

    int fd_ = -1;
    uint8_t* counts_ = nullptr;
};

}  // namespace orvane::fuzz
