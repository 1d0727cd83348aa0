// The files a verb reads data from or writes data to (not the images: the
// machine owns those). "-" is stdin or stdout. Every failure is a ToolError
// naming the file and the system's reason.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sim/machine/machine_config.h"

namespace orvane::tools {

// The file's bytes, but no more than limit + 1 of them: reading stops there,
// so an endless pipe cannot exhaust memory, and a result longer than limit
// tells the caller the file is too large.
std::vector<uint8_t> ReadDataFile(const std::string& path, uint64_t limit);

class DataSink {
public:
    // Opens (creating or truncating) the file, or takes stdout for "-".
    explicit DataSink(const std::string& path);
    ~DataSink();
    DataSink(const DataSink&) = delete;
    DataSink& operator=(const DataSink&) = delete;

    void Write(std::span<const uint8_t> bytes);
    // Flushes to the system and closes; reports what the close found.
    void Close();
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    bool owned_ = false;
};

// Usage error when `path` is one of the machine's images: writing a verb's
// output over an image the machine holds would destroy it.
void RefuseImageAsOutput(const std::string& path, const sim::MachineConfig& machine);

// File error unless the image can be written (checked before a write
// reaches the device, so that nothing changes).
void RequireWritableImage(const std::string& image);

}  // namespace orvane::tools
