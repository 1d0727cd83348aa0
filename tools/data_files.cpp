#include "tools/data_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <unistd.h>

#include "tools/exit_codes.h"

namespace orvane::tools {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

[[noreturn]] void FileFailure(const std::string& path, const char* what, int error) {
    throw ToolError(
        ExitCode::FileError,
        fmt::format("{}: {}: {}", path == "-" ? "stdin/stdout" : path, what, std::strerror(error)));
}

}  // namespace

std::vector<uint8_t> ReadDataFile(const std::string& path, uint64_t limit) {
    std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        FileFailure(path, "cannot open", errno);
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file == stdin ? nullptr : file,
                                                                 &std::fclose);
    std::vector<uint8_t> data;
    std::vector<uint8_t> chunk(kReadChunk);
    while (data.size() <= limit) {
        const uint64_t wanted = std::min<uint64_t>(chunk.size(), limit + 1 - data.size());
        const size_t got = std::fread(chunk.data(), 1, static_cast<size_t>(wanted), file);
        data.insert(data.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
        if (got < wanted) {
            if (std::ferror(file)) {
                FileFailure(path, "read failed", errno);
            }
            break;
        }
    }
    return data;
}

DataSink::DataSink(const std::string& path) : path_(path) {
    if (path == "-") {
        file_ = stdout;
        return;
    }
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        FileFailure(path, "cannot create", errno);
    }
    owned_ = true;
}

DataSink::~DataSink() {
    if (owned_ && file_ != nullptr) {
        std::fclose(file_);
    }
}

void DataSink::Write(std::span<const uint8_t> bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        FileFailure(path_, "write failed", errno);
    }
}

void DataSink::Close() {
    if (std::fflush(file_) != 0) {
        FileFailure(path_, "write failed", errno);
    }
    if (owned_) {
        std::FILE* file = file_;
        file_ = nullptr;
        if (::fsync(fileno(file)) != 0 && errno != EINVAL) {
            const int error = errno;
            std::fclose(file);
            FileFailure(path_, "write failed", error);
        }
        if (std::fclose(file) != 0) {
            FileFailure(path_, "write failed", errno);
        }
    }
}

void RefuseImageAsOutput(const std::string& path, const sim::MachineConfig& machine) {
    if (path == "-") {
        return;
    }
    for (const auto& target : machine.targets) {
        std::error_code ignored;
        if (!target.image.empty() && std::filesystem::equivalent(path, target.image, ignored)) {
            throw ToolError(ExitCode::Usage,
                            fmt::format("{}: is the image of a device on this machine; "
                                        "choose another output file",
                                        path));
        }
    }
}

void RequireWritableImage(const std::string& image) {
    if (::access(image.c_str(), W_OK) != 0) {
        FileFailure(image, "the image cannot be written", errno);
    }
    // The superuser passes access() for any file; a file with no write
    // permission for anyone is still meant to stay as it is.
    std::error_code error;
    const auto permissions = std::filesystem::status(image, error).permissions();
    using std::filesystem::perms;
    if (!error && (permissions & (perms::owner_write | perms::group_write | perms::others_write)) ==
                      perms::none) {
        throw ToolError(ExitCode::FileError, fmt::format("{}: the image is read-only", image));
    }
}

}  // namespace orvane::tools
