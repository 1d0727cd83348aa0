// One fresh machine with the driver started on it as the system starts it
// (DriverEntry, find adapter, initialize, the bus scan), for the fuzz targets
// that send requests, and the properties every request must keep. The driver
// is the hosted build, or a shipped image in the image runner (under the
// same contract checks, and confined as the runner confines it).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>

#include "fuzz/observables.h"

#include "host/class_helpers.h"
#include "host/port_driver.h"
#include "sim/machine/machine.h"

namespace orvane::image {
class ImageRunner;
}

namespace orvane::fuzz {

class DriverRun {
public:
    // The adapter must be found; the start-up's checks are the caller's to
    // require, since a hostile device meets the bus scan too.
    // `image`: the shipped image to run instead of the hosted build.
    // `observed`: sees every port access from the start on.
    explicit DriverRun(const sim::MachineConfig& config, const std::filesystem::path* image = nullptr,
                       Observables* observed = nullptr);
    ~DriverRun();
    DriverRun(const DriverRun&) = delete;
    DriverRun& operator=(const DriverRun&) = delete;

    sim::Machine& Machine() { return *machine_; }
    host::PortDriver& Port() { return *port_; }
    host::ClassHelpers& Helpers() { return helpers_; }
    // The number the driver logs as its adapter's: its record's address,
    // in the image's memory when an image runs.
    uint32_t AdapterLogId() const;

    // After `what`: the adapter still there, no port driver contract broken
    // (the data checks of every request among them), and no machine check
    // fired but the ones listed, which the input may provoke.
    void RequireClean(const std::string& what, std::initializer_list<sim::CheckKind> provoked);

private:
    std::unique_ptr<sim::Machine> machine_;
    std::unique_ptr<host::PortDriver> port_;
#if ORVANE_IMAGE_RUNNER
    // The image runner, when an image runs; it lives inside the port driver's life.
    std::unique_ptr<image::ImageRunner> image_;
#endif
    host::ClassHelpers helpers_;
    std::array<uint64_t, static_cast<size_t>(sim::CheckKind::KindCount)> seen_{};
};

}  // namespace orvane::fuzz
