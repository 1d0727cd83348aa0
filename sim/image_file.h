// An image file a device serves its medium from. It is opened once, when the
// machine is built, must already exist with the expected size, and is never
// truncated or grown: writes go to the bytes already there. An image nobody
// may write serves a write-protected medium.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvane::sim {

class ImageFile {
public:
    // Throws MachineError if the file cannot be opened, or if expectedSize is
    // not 0 and differs from the file's size, or if the size is not a whole
    // number of blocks. A file asked for writable is still opened read-only
    // when its mode gives nobody write permission (the superuser included,
    // who could write it all the same) or its file system is read-only.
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
    // a medium error rather than losing the data quietly).
    bool Write(uint64_t offset, std::span<const uint8_t> bytes);
    void Flush();

private:
    std::string path_;
    int fd_ = -1;
    uint64_t size_ = 0;
    bool writable_ = false;
};

}  // namespace orvane::sim
