#include "tools/driver_choice.h"

#include <iostream>

#include "frame/port_routines.h"
#include "tools/exit_codes.h"

#if ORVANE_IMAGE_RUNNER
#include "image/image_runner.h"
#endif

namespace orvane::tools {

#if ORVANE_IMAGE_RUNNER
struct DriverChoice::Runner {
    explicit Runner(const std::filesystem::path& file) : image(file, std::cerr) {}
    image::ImageRunner image;
};
#else
struct DriverChoice::Runner {};
#endif

DriverChoice::DriverChoice(const std::optional<std::filesystem::path>& image) {
    if (!image) {
        entry_ = &DriverEntry;
        description_ = "hosted build";
        return;
    }
#if ORVANE_IMAGE_RUNNER
    try {
        runner_ = std::make_unique<Runner>(*image);
    } catch (const image::ImageError& error) {
        throw ToolError(ExitCode::FileError, image->string() + ": " + error.what());
    }
    entry_ = runner_->image.Entry();
    description_ = "image " + image->string();
#else
    throw ToolError(ExitCode::Usage, "--driver: this build of orvane has no image runner (the CPU "
                                     "emulator exists for the 64-bit build only)");
#endif
}

// Defaulted here, where Runner is complete: unique_ptr cannot delete a type that is only declared,
// as it is in the header.
DriverChoice::~DriverChoice() = default;

}  // namespace orvane::tools
