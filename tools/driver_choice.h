// The driver a session starts: the hosted build linked into the command, or
// a shipped orvane.sys run by the image runner (--driver FILE). Both hand
// the stand-in port driver a DriverEntry; the image's lives as long as this.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/port_driver.h"

namespace orvane::tools {

class DriverChoice {
public:
    // The hosted build for no file; the image otherwise. Throws ToolError:
    // file error for an image that cannot be read or loaded, usage for a
    // build of the command without the image runner.
    explicit DriverChoice(const std::optional<std::filesystem::path>& image);
    ~DriverChoice();
    DriverChoice(const DriverChoice&) = delete;
    DriverChoice& operator=(const DriverChoice&) = delete;

    host::DriverEntryRoutine Entry() const { return entry_; }
    // "hosted build" or "image PATH".
    const std::string& Description() const { return description_; }
    bool IsImage() const { return runner_ != nullptr; }

private:
    struct Runner;
    std::unique_ptr<Runner> runner_;
    host::DriverEntryRoutine entry_ = nullptr;
    std::string description_;
};

}  // namespace orvane::tools
