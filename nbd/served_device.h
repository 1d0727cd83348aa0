// One block device of a long-lived machine, as an NBD export sees it: a
// size in bytes, reads and writes at any offset and length, and flush. The
// driver moves whole blocks with READ(10)/WRITE(10) in the pieces the
// adapter takes; a request that starts or ends inside a block reads that
// block first and writes it back whole.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "tools/block_device.h"
#include "tools/device_flags.h"
#include "tools/serve_setup.h"
#include "tools/session.h"

namespace orvane::nbd {

class ServedDevice {
public:
    // Starts the machine and the driver and checks the device: present, a
    // block device with a block length. Throws tools::ToolError otherwise.
    explicit ServedDevice(const ServeSetup& setup);
    ~ServedDevice();

    uint64_t Size() const { return geometry_.Bytes(); }
    uint32_t BlockLength() const { return geometry_.blockLength; }
    // False for a CD-ROM, a write-protected medium, or --read-only.
    bool Writable() const { return writable_; }

    // 0, or the errno the client is to see: EPERM for a write-protected
    // medium, EIO for everything else that failed.
    int Read(std::span<uint8_t> out, uint64_t offset);
    int Write(std::span<const uint8_t> data, uint64_t offset);
    // Writes the images back to their files.
    int Flush();

    // Why the last request failed, when an image was the cause (no space,
    // an I/O error, a failed flush), or empty; for the server's log.
    std::string TakeProblem();

    // Writes the machine's check and contract violations and error log to
    // the report file (once, at unload).
    void WriteReport();

private:
    int ReadBlocks(uint64_t lba, uint64_t count, std::span<uint8_t> out);
    // Keeps the machine's image faults for TakeProblem.
    void NoteImageFaults();

    ServeSetup setup_;
    std::unique_ptr<tools::Session> session_;
    tools::BlockGeometry geometry_;
    bool writable_ = false;
    std::string problem_;
};

}  // namespace orvane::nbd
