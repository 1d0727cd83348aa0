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
#include <vector>

#include "fuzz/image_counters.h"

namespace orvane::fuzz {

// Where the fuzz target finds its server: the program ORVANE_FUZZ_IMAGE_SERVER names, if set.
const std::optional<std::filesystem::path>& ImageServerProgram();

class ImageServer {
public:
    // With `extraCounters` (libFuzzer's, in the fuzz build), the server
    // counts the image's blocks into memory shared with it, and every Run
    // leaves that input's counts there.
    // `fresh`: the server starts the driver afresh for every input instead
    // of forking its machine's start-up (to compare the two).
    explicit ImageServer(const std::filesystem::path& program, std::span<uint8_t> extraCounters = {},
                         bool fresh = false);
    ~ImageServer();
    ImageServer(const ImageServer&) = delete;
    ImageServer& operator=(const ImageServer&) = delete;

    // What the image showed for the input, or nothing when the server left
    // it unrun (the hosted run took more machine time than the runner
    // allows one call).
    std::optional<std::string> Run(std::span<const uint8_t> input, uint64_t hostedEndNs);

private:
    std::span<uint8_t> extraCounters_;
    std::optional<ImageCounters> counters_;
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
};

// The server's side, in `<target>_image_server`: true while it runs an
// input, so that the target runs it on the image alone and hands back the
// text.
bool ServingImage();
struct ServerOptions {
    // Every input from a fresh start-up in the server's own process, as
    // against a fork of its machine's start-up (fuzz/start_up_forks.h).
    bool fresh = false;
    // The image counters the client handed over (fuzz/image_counters.h).
    std::optional<int> countersFd;
    size_t mostZygotes = 32;
};
// The server's arguments: [--fresh] [--counters-fd=N]; nothing, with
// `error` said, when they are not those.
std::optional<ServerOptions> ParseServerOptions(int argc, char** argv, std::string& error);
// The loop of the server: frames from stdin, answers to stdout, until stdin ends.
int ServeImageRuns(int (*runInput)(const uint8_t* data, size_t size), const ServerOptions& options);
// The next input from the client, its hosted run's machine time kept for
// ServedHostedEndNs(); false when the client is done.
bool ReadServedFrame(std::vector<uint8_t>& input);
// The counters the image runs of the server count its blocks into (empty
// when the client handed none).
std::span<uint8_t> ServedImageCounters();
// Called by the target in the server with what the image showed (or nothing: left unrun).
void AnswerImageRun(const std::optional<std::string>& shown);
// The hosted run's machine time for the input being served.
uint64_t ServedHostedEndNs();

}  // namespace orvane::fuzz
