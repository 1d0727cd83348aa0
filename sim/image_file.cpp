// Large images on 32-bit hosts too.
#define _FILE_OFFSET_BITS 64

#include "sim/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "sim/machine_config.h"

namespace orvane::sim {

ImageFile::ImageFile(const std::string& path, bool writable, uint64_t expectedSize,
                     uint32_t blockSize)
    : path_(path) {
    struct stat st {};
    constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;
    // The mode is looked at before opening because the superuser could open such a file for
    // writing anyway. If stat fails, the open below reports the reason.
    writable_ = writable && !(::stat(path.c_str(), &st) == 0 && (st.st_mode & kAnyWrite) == 0);
    fd_ = ::open(path.c_str(), (writable_ ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    // A read-only file system shows only when opening for writing fails, so the open is tried
    // again for reading. Other errors are not retried.
    if (fd_ < 0 && writable_ && errno == EROFS) {
        writable_ = false;
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd_ < 0)
        throw MachineError(fmt::format("cannot open image '{}': {}", path, std::strerror(errno)));
    // Asks the open descriptor, not the path, so type and size belong to the file that will be
    // read. A throwing constructor runs no destructor, hence the close before each throw from here
    // on.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        throw MachineError(fmt::format("image '{}' is not a regular file", path));
    }
    size_ = static_cast<uint64_t>(st.st_size);
    std::string problem;
    if (expectedSize != 0 && size_ != expectedSize)
        problem = fmt::format("is {} bytes, not the {} bytes asked for", size_, expectedSize);
    else if (size_ == 0 || size_ % blockSize != 0)
        problem = fmt::format("is {} bytes, not a whole number of {}-byte blocks", size_, blockSize);
    if (!problem.empty()) {
        ::close(fd_);
        throw MachineError(fmt::format("image '{}' {}", path, problem));
    }
}

ImageFile::~ImageFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::vector<uint8_t> ImageFile::ReadAll() const {
    std::vector<uint8_t> bytes(size_);
    ReadInto(bytes);
    return bytes;
}

void ImageFile::ReadInto(std::span<uint8_t> bytes) const {
    uint64_t done = 0;
    while (done < size_) {
        // pread may return fewer bytes than asked for, so the loop goes on from where it stopped.
        // Zero means the file has shrunk since its size was taken.
        const ssize_t n = ::pread(fd_, bytes.data() + done, size_ - done, static_cast<off_t>(done));
        if (n <= 0)
            throw MachineError(fmt::format("cannot read image '{}': {}", path_,
                                           n < 0 ? std::strerror(errno) : "it got shorter"));
        done += static_cast<uint64_t>(n);
    }
}

// Continues after partial writes. On failure, part of the bytes may already be in the file.
bool ImageFile::Write(uint64_t offset, std::span<const uint8_t> bytes) {
    if (!writable_) return false;
    uint64_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + done));
        if (n <= 0) return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

void ImageFile::Flush() {
    if (fd_ >= 0) ::fsync(fd_);
}

}  // namespace orvane::sim
