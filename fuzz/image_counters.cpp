#include "fuzz/image_counters.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"

namespace orvane::fuzz {
namespace {

uint8_t* MapCounts(int fd) {
    void* at = ::mmap(nullptr, kImageCounters, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    Require(at != MAP_FAILED, std::string("the image counters cannot be mapped: ") + std::strerror(errno));
    return static_cast<uint8_t*>(at);
}

}  // namespace

ImageCounters ImageCounters::Make() {
    const int made = ::memfd_create("orvane-image-counters", MFD_CLOEXEC);
    Require(made >= 0, std::string("no memory file for the image counters: ") + std::strerror(errno));
    // Above the low descriptors a server is handed it as, so that handing it
    // over is always a real dup2 (one onto itself would keep close-on-exec).
    const int fd = ::fcntl(made, F_DUPFD_CLOEXEC, 10);
    ::close(made);
    Require(fd >= 0, std::string("no descriptor for the image counters: ") + std::strerror(errno));
    Require(::ftruncate(fd, kImageCounters) == 0,
            std::string("the image counters cannot be sized: ") + std::strerror(errno));
    return ImageCounters(fd, MapCounts(fd));
}

ImageCounters ImageCounters::Inherited(int fd) {
    struct stat status {};
    Require(::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                static_cast<size_t>(status.st_size) == kImageCounters,
            "image server: descriptor " + std::to_string(fd) + " is not the image counters");
    return ImageCounters(fd, MapCounts(fd));
}

ImageCounters::ImageCounters(ImageCounters&& other) noexcept : fd_(other.fd_), counts_(other.counts_) {
    other.fd_ = -1;
    other.counts_ = nullptr;
}

ImageCounters::~ImageCounters() {
    if (counts_ != nullptr) ::munmap(counts_, kImageCounters);
    if (fd_ >= 0) ::close(fd_);
}

void ImageCounters::TakeInto(std::span<uint8_t> into) {
    const size_t n = std::min(into.size(), kImageCounters);
    std::memcpy(into.data(), counts_, n);
    std::memset(counts_, 0, kImageCounters);
}

}  // namespace orvane::fuzz
