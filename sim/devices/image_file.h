// An image file a device serves its medium from. It is opened once, when the
// machine is built, must already exist with the expected size, and is never
// truncated or grown: writes go to the bytes already there. An image nobody
// may write serves a write-protected medium.
//
// The machine holds the medium in memory, so a second writer of the file
// would go unseen and be overwritten: an image is locked while the machine
// holds it (flock: exclusive when writable, shared when read-only), and its
// size is checked again before every request that touches the medium.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvane::sim {

class ImageFile {
public:
    // Throws MachineError if the file cannot be opened, is not a regular
    // file (a FIFO is refused before it is opened, so nothing blocks), is
    // locked by another user, or if expectedSize is not 0 and differs from
    // the file's size, or if the size is not a whole number of blocks. A
    // file asked for writable is still opened read-only when its mode gives
    // nobody write permission (the superuser included, who could write it
    // all the same) or its file system is read-only.
    ImageFile(const std::string& path, bool writable, uint64_t expectedSize, uint32_t blockSize);
    ~ImageFile();
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    uint64_t Size() const { return size_; }
    // Opened for writing: asked for, and the file allows it.
    bool Writable() const { return writable_; }
    std::vector<uint8_t> ReadAll() const;
    // The whole file into bytes, which hold exactly Size() of them.
    void ReadInto(std::span<uint8_t> bytes) const;
    // False when the write did not reach the file (the device then reports
    // a medium error rather than losing the data quietly). `previous` holds
    // what the range held before: a write that fails part way puts those
    // bytes back, so that the file is not left half changed.
    bool Write(uint64_t offset, std::span<const uint8_t> bytes, std::span<const uint8_t> previous);
    // Makes the writes durable (fsync). False when the system says they may
    // not be; from then on every flush fails, since the system may have
    // dropped the unwritten pages and a later fsync would no longer know.
    bool Flush();
    // False once the file's size differs from the one it was opened with
    // (shrunk or grown by someone else): the medium no longer matches it,
    // and a write past the new end would grow the file.
    bool SizeHolds();
    // Why the last write, flush or size check failed, naming the file and
    // the system's reason; empty when nothing has.
    const std::string& Fault() const { return fault_; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    uint64_t size_ = 0;
    bool writable_ = false;
    bool flushFailed_ = false;
    std::string fault_;
};

}  // namespace orvane::sim
