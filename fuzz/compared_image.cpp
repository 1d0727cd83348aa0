#include "fuzz/compared_image.h"

#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_check.h"
#include "fuzz/image_server.h"
#if ORVANE_IMAGE_RUNNER
#include "image/call_budget.h"
#endif

namespace orvane::fuzz {

const std::optional<std::filesystem::path>& ComparedImage()
{
    static const std::optional<std::filesystem::path> image = []() -> std::optional<std::filesystem::path> {
        const char* named = std::getenv("ORVANE_FUZZ_IMAGE");
        if (named == nullptr || *named == '\0') return std::nullopt;
        // A comparison asked for and not made would pass for one that held.
        Require(std::filesystem::is_regular_file(named), std::string("ORVANE_FUZZ_IMAGE names no file: ") + named);
        return std::filesystem::path(named);
    }();
    return image;
}

namespace {

#if ORVANE_LIBFUZZER
// The image's block counters as libFuzzer reads them: extra counters, which
// it clears before each input and reads after it, as it does the hosted
// build's own.
__attribute__((used, section("__libfuzzer_extra_counters"))) uint8_t imageExtraCounters[kImageCounters];

std::span<uint8_t> FuzzerImageCounters() { return imageExtraCounters; }
#else
// No fuzzer to steer: the server counts nothing.
std::span<uint8_t> FuzzerImageCounters() { return {}; }
#endif

// The image runner stops a call that takes more of the machine's time than
// this; a hosted run that took more is not run on the image.
bool WithinTheImageBudget(uint64_t hostedEndNs)
{
#if ORVANE_IMAGE_RUNNER
    return hostedEndNs <= image::Budget{}.virtualNs;
#else
    (void)hostedEndNs;
    return true;
#endif
}

}  // namespace

void RunComparing(std::span<const uint8_t> input, const InputRun& run)
{
    const auto& image = ComparedImage();
    if (ServingImage()) {
        // The server of a fuzz build: the image alone, its text to the client.
        Require(image.has_value(), "image server: ORVANE_FUZZ_IMAGE names no image to run");
        if (!WithinTheImageBudget(ServedHostedEndNs())) {
            AnswerImageRun(std::nullopt);
            return;
        }
        Observables shipped;
        run(&*image, &shipped);
        AnswerImageRun(shipped.Text());
        return;
    }
    if (!image) {
        run(nullptr, nullptr);
        return;
    }
    Observables hosted;
    run(nullptr, &hosted);
    std::optional<std::string> shipped;
    if (const auto& program = ImageServerProgram()) {
        static ImageServer server(*program, FuzzerImageCounters());
        shipped = server.Run(input, hosted.EndNs());
    } else {
#if ORVANE_IMAGE_RUNNER
        if (WithinTheImageBudget(hosted.EndNs())) {
            Observables seen;
            run(&*image, &seen);
            shipped = seen.Text();
        }
#else
        Breach("this build has no image runner to run " + image->string() +
               " in: name a program of the hosted build in ORVANE_FUZZ_IMAGE_SERVER");
#endif
    }
    if (!shipped) {
        std::fprintf(stderr,
                     "fuzz: not run on the image: the hosted build took %.0f s of the machine's time, past what "
                     "the image runner allows one call\n",
                     static_cast<double>(hosted.EndNs()) / 1e9);
        return;
    }
    RequireSame(hosted.Text(), *shipped, image->string());
}

}  // namespace orvane::fuzz
