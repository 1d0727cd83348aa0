// The shipped image a fuzz target also runs every input on, to compare what
// it shows with the hosted build's: the file ORVANE_FUZZ_IMAGE names, if it
// is set (the replay tests set it to each image of the build).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "fuzz/observables.h"

namespace orvane::fuzz {

const std::optional<std::filesystem::path>& ComparedImage();

// One input on one driver: the hosted build (`image` null) or the image,
// what it shows told to `observed` when that is not null (and finished).
using InputRun = std::function<void(const std::filesystem::path* image, Observables* observed)>;

// Runs the input on the hosted build and, with an image to compare, on the
// image too (in this process, or in the image server ORVANE_FUZZ_IMAGE_SERVER
// names, fuzz/image_server.h), and breaches unless both show the same. An
// input whose hosted run took more of the machine's time than the image
// runner allows one call is not run on the image (the runner would stop it
// as a hang): said on stderr, not passed over in silence. In the server, the
// image run alone.
void RunComparing(std::span<const uint8_t> input, const InputRun& run);

}  // namespace orvane::fuzz
