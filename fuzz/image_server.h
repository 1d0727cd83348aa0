// The image run of an input in a process of its own: the fuzz build's
// sanitizers would make every guest store of the emulator an allocation
// through their allocator, so there the hosted run stays in the fuzzer's
// process and the image run goes to a server, a program of the hosted build
// (`<target>_image_server`) started once and handed one input after another
// over a pipe. It runs each on the image under every check and sends back
// what it showed; a breach there ends it with its message on the shared
// stderr, which the client takes as a finding.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace orvane::fuzz {

// Where the fuzz target finds its server: the program ORVANE_FUZZ_IMAGE_SERVER names, if set.
const std::optional<std::filesystem::path>& ImageServerProgram();

class ImageServer {
public:
    explicit ImageServer(const std::filesystem::path& program);
    ~ImageServer();
    ImageServer(const ImageServer&) = delete;
    ImageServer& operator=(const ImageServer&) = delete;

    // What the image showed for the input, or nothing when the server left
    // it unrun (the hosted run took more machine time than the runner
    // allows one call).
    std::optional<std::string> Run(std::span<const uint8_t> input, uint64_t hostedEndNs);

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
};

// The server's side, in `<target>_image_server`: true while it runs an
// input, so that the target runs it on the image alone and hands back the
// text.
bool ServingImage();
// The loop of the server: frames from stdin, answers to stdout, until stdin ends.
int ServeImageRuns(int (*runInput)(const uint8_t* data, size_t size));
// Called by the target in the server with what the image showed (or nothing: left unrun).
void AnswerImageRun(const std::optional<std::string>& shown);
// The hosted run's machine time for the input being served.
uint64_t ServedHostedEndNs();

}  // namespace orvane::fuzz
