#include "fuzz/driver_run.h"

#include <algorithm>
#include <iostream>

#include "frame/port_routines.h"
#include "frame/records.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/image_server.h"
#if ORVANE_IMAGE_RUNNER
#include "image/image_runner.h"
#endif

namespace orvane::fuzz {

DriverRun::DriverRun(const sim::MachineConfig& config, const std::filesystem::path* image, Observables* observed)
    : machine_(std::make_unique<sim::Machine>(config)),
      port_(std::make_unique<host::PortDriver>(*machine_, std::nullopt)),
      helpers_(*port_)
{
    if (observed != nullptr) machine_->AttachObserver(observed);
    host::DriverEntryRoutine entry = &DriverEntry;
    if (image != nullptr) {
#if ORVANE_IMAGE_RUNNER
        try {
            image::RunnerOptions options;
            options.blockCounters = ServedImageCounters();
            auto runner = std::make_unique<image::ImageRunner>(*image, std::cerr, options);
            entry = runner->Entry();
            image_ = std::move(runner);
        } catch (const std::exception& error) {
            Breach("the image " + image->string() + " cannot be run: " + error.what());
        }
#else
        Breach("this build has no image runner to run " + image->string() + " in");
#endif
    }
    port_->Load(entry);
    Require(port_->AdapterReady(), "the driver did not find the adapter");
}

uint32_t DriverRun::AdapterLogId() const
{
#if ORVANE_IMAGE_RUNNER
    if (image_) return image_->AdapterAddress();
#endif
    const auto* adapter = port_->AdapterRecordAs<HW_DEVICE_EXTENSION>();
    return adapter != nullptr ? AdapterUniqueId(adapter) : 0;
}

DriverRun::~DriverRun()
{
    // The image runner goes first, then the port driver lets go of the
    // machine's bus before the machine goes.
#if ORVANE_IMAGE_RUNNER
    image_.reset();
#endif
    port_.reset();
    machine_->AttachObserver(nullptr);
}
void DriverRun::RequireClean(const std::string& what, std::initializer_list<sim::CheckKind> provoked)
{
    if (!port_->Contract().Clean()) {
        std::string lines;
        for (const auto& line : port_->Contract().Describe()) {
            lines += "\n  " + line;
        }
        Breach("after " + what + ", the port driver contract was broken:" + lines);
    }
    const sim::CheckReport& checks = machine_->Checks();
    for (size_t k = 0; k < static_cast<size_t>(sim::CheckKind::KindCount); ++k) {
        const auto kind = static_cast<sim::CheckKind>(k);
        // Only what fired since the last look: an earlier step's provoked
        // checks are no breach of this one.
        const bool fired = checks.Count(kind) != seen_[k];
        seen_[k] = checks.Count(kind);
        if (fired && std::find(provoked.begin(), provoked.end(), kind) == provoked.end()) {
            Breach("after " + what + ", the machine check '" + sim::CheckName(kind) + "' fired:\n" +
                   checks.Describe());
        }
    }
}

}  // namespace orvane::fuzz
