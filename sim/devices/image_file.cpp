// Large images on 32-bit hosts too.
#define _FILE_OFFSET_BITS 64

#include "sim/devices/image_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "sim/machine/machine_config.h"

namespace orvane::sim {

ImageFile::ImageFile(const std::string& path, bool writable, uint64_t expectedSize,
                     uint32_t blockSize)
    : path_(path) {
    struct stat st {};
    constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;
    writable_ = writable && !(::stat(path.c_str(), &st) == 0 && (st.st_mode & kAnyWrite) == 0);
    // O_NONBLOCK: a FIFO (or a device) named as an image must be refused,
    // not waited on until some writer opens it; fstat below refuses it.
    const int flags = (writable_ ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
    fd_ = ::open(path.c_str(), flags);
    if (fd_ < 0 && writable_ && errno == EROFS) {
        writable_ = false;
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    }
    if (fd_ < 0 && errno == ENXIO)
        throw MachineError(fmt::format("image '{}' is not a regular file", path));
    if (fd_ < 0)
        throw MachineError(fmt::format("cannot open image '{}': {}", path, std::strerror(errno)));
    std::string problem;
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = "is not a regular file";
    } else if (::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK) != 0) {
        problem = fmt::format("cannot be used: {}", std::strerror(errno));
    } else if (::flock(fd_, (writable_ ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        problem = errno == EWOULDBLOCK
                      ? fmt::format("is in use by another program (it holds a lock on it); a writable "
                                    "image has one user, a read-only one any number of readers")
                      : fmt::format("cannot be locked: {}", std::strerror(errno));
    } else {
        size_ = static_cast<uint64_t>(st.st_size);
        if (expectedSize != 0 && size_ != expectedSize)
            problem = fmt::format("is {} bytes, not the {} bytes asked for", size_, expectedSize);
        else if (size_ == 0 || size_ % blockSize != 0)
            problem = fmt::format("is {} bytes, not a whole number of {}-byte blocks", size_,
                                  blockSize);
    }
    if (!problem.empty()) {
        ::close(fd_);
        fd_ = -1;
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
        const ssize_t n = ::pread(fd_, bytes.data() + done, size_ - done, static_cast<off_t>(done));
        if (n <= 0)
            throw MachineError(fmt::format("cannot read image '{}': {}", path_,
                                           n < 0 ? std::strerror(errno) : "it got shorter"));
        done += static_cast<uint64_t>(n);
    }
}

namespace {
// Bytes written before the first failure; errno holds its reason.
uint64_t WriteAt(int fd, uint64_t offset, std::span<const uint8_t> bytes) {
    uint64_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            break;
        }
        done += static_cast<uint64_t>(n);
    }
    return done;
}
}  // namespace

bool ImageFile::Write(uint64_t offset, std::span<const uint8_t> bytes,
                      std::span<const uint8_t> previous) {
    if (!writable_) {
        fault_ = fmt::format("image '{}' is read-only", path_);
        return false;
    }
    if (!SizeHolds()) return false;
    const uint64_t done = WriteAt(fd_, offset, bytes);
    if (done == bytes.size()) return true;
    const int error = errno;
    fault_ = fmt::format("writing image '{}' at byte {} failed: {} ({})", path_, offset + done,
                         std::strerror(error), strerrorname_np(error) ? strerrorname_np(error) : "?");
    if (done > 0 && WriteAt(fd_, offset, previous.first(done)) != done)
        fault_ += fmt::format("; the {} bytes before it could not be put back either", done);
    return false;
}

bool ImageFile::Flush() {
    if (fd_ < 0 || !writable_) return true;
    if (flushFailed_) return false;
    if (::fsync(fd_) == 0) return true;
    const int error = errno;
    flushFailed_ = true;
    fault_ = fmt::format("writing image '{}' back to its disk failed: {} ({}); writes since the "
                         "last flush may be lost",
                         path_, std::strerror(error),
                         strerrorname_np(error) ? strerrorname_np(error) : "?");
    return false;
}

bool ImageFile::SizeHolds() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        fault_ = fmt::format("image '{}' cannot be examined: {}", path_, std::strerror(errno));
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) == size_) return true;
    fault_ = fmt::format("image '{}' is now {} bytes, not the {} it had when the machine was built; "
                         "something else changed it",
                         path_, st.st_size, size_);
    return false;
}

}  // namespace orvane::sim
