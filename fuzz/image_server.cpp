#include "fuzz/image_server.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/image_counters.h"
#include "fuzz/start_up_forks.h"
#include "fuzz/whole_io.h"

extern char** environ;

namespace orvane::fuzz {
namespace {

// A frame's length field is the host's own, both ends being one machine's
// programs; a length this large is no frame of theirs.
constexpr uint32_t kMostFrame = 64u << 20;

bool serving = false;
uint64_t servedHostedEndNs = 0;
int answerFd = -1;
// The client's counters, when it handed them over.
std::optional<ImageCounters> servedCounters;

// The descriptor the image counters are handed to the server as.
constexpr int kCountersFd = 3;

}  // namespace

const std::optional<std::filesystem::path>& ImageServerProgram() {
    static const std::optional<std::filesystem::path> program = []() -> std::optional<std::filesystem::path> {
        const char* named = std::getenv("ORVANE_FUZZ_IMAGE_SERVER");
        if (named == nullptr || *named == '\0') return std::nullopt;
        Require(::access(named, X_OK) == 0, std::string("ORVANE_FUZZ_IMAGE_SERVER names no program: ") + named);
        return std::filesystem::path(named);
    }();
    return program;
}

ImageServer::ImageServer(const std::filesystem::path& program, std::span<uint8_t> extraCounters, bool fresh)
    : extraCounters_(extraCounters) {
    if (!extraCounters_.empty()) counters_.emplace(ImageCounters::Make());
    int toServer[2], fromServer[2];
    Require(::pipe(toServer) == 0 && ::pipe(fromServer) == 0, "no pipe for the image server");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toServer[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromServer[1], STDOUT_FILENO);
    for (int fd : {toServer[0], toServer[1], fromServer[0], fromServer[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    const std::string path = program.string();
    std::vector<char*> argv = {const_cast<char*>(path.c_str())};
    std::string countersArgument = "--counters-fd=" + std::to_string(kCountersFd);
    if (counters_) {
        // The file is kept above the descriptor it is handed over as
        // (ImageCounters::Make), so that the dup2 clears close-on-exec.
        posix_spawn_file_actions_adddup2(&actions, counters_->Fd(), kCountersFd);
        argv.push_back(countersArgument.data());
    }
    std::string freshArgument = "--fresh";
    if (fresh) argv.push_back(freshArgument.data());
    argv.push_back(nullptr);
    const int error = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toServer[0]);
    ::close(fromServer[1]);
    to_ = toServer[1];
    from_ = fromServer[0];
    Require(error == 0, "the image server " + path + " cannot be started: " + std::strerror(error));
}

ImageServer::~ImageServer() {
    ::close(to_);
    ::close(from_);
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
}

std::optional<std::string> ImageServer::Run(std::span<const uint8_t> input, uint64_t hostedEndNs) {
    const auto size = static_cast<uint32_t>(input.size());
    bool sent = WriteAll(to_, &hostedEndNs, sizeof hostedEndNs) && WriteAll(to_, &size, sizeof size) &&
                WriteAll(to_, input.data(), input.size());
    uint8_t ran = 0;
    uint32_t length = 0;
    const bool answered = sent && ReadAll(from_, &ran, 1) && ReadAll(from_, &length, sizeof length) &&
                          length <= kMostFrame;
    // The server's own message, if it broke a check, is on stderr already.
    if (!answered) Breach("the image server ended on this input (a check broken on the image, see above)");
    std::string text(length, '\0');
    if (!ReadAll(from_, text.data(), length)) Breach("the image server ended in the middle of its answer");
    if (counters_) counters_->TakeInto(extraCounters_);
    if (!ran) return std::nullopt;
    return text;
}

bool ServingImage() { return serving; }
uint64_t ServedHostedEndNs() { return servedHostedEndNs; }

std::span<uint8_t> ServedImageCounters() {
    return servedCounters ? servedCounters->Counts() : std::span<uint8_t>();
}

bool ReadServedFrame(std::vector<uint8_t>& input) {
    uint32_t size = 0;
    if (!ReadAll(STDIN_FILENO, &servedHostedEndNs, sizeof servedHostedEndNs)) return false;  // the client is done
    if (!ReadAll(STDIN_FILENO, &size, sizeof size) || size > kMostFrame) Breach("image server: a broken frame");
    input.resize(size);
    if (!ReadAll(STDIN_FILENO, input.data(), size)) Breach("image server: a frame cut short");
    return true;
}

std::optional<ServerOptions> ParseServerOptions(int argc, char** argv, std::string& error) {
    ServerOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const std::string countersFlag = "--counters-fd=";
        if (argument == "--fresh") {
            options.fresh = true;
        } else if (argument.rfind(countersFlag, 0) == 0) {
            const std::string number = argument.substr(countersFlag.size());
            if (number.empty() || number.size() > 4 || number.find_first_not_of("0123456789") != std::string::npos) {
                error = "--counters-fd wants a descriptor number, not '" + number + "'";
                return std::nullopt;
            }
            options.countersFd = std::stoi(number);
        } else {
            error = "unknown argument '" + argument + "' (usage: [--fresh] [--counters-fd=N])";
            return std::nullopt;
        }
    }
    return options;
}

int ServeImageRuns(int (*runInput)(const uint8_t* data, size_t size), const ServerOptions& options) {
    serving = true;
    answerFd = STDOUT_FILENO;
    if (options.countersFd) servedCounters.emplace(ImageCounters::Inherited(*options.countersFd));
    if (!options.fresh) return ServeForkingFromStartUps(runInput, options.mostZygotes);
    std::vector<uint8_t> input;
    while (ReadServedFrame(input)) runInput(input.data(), input.size());
    return 0;
}

void AnswerImageRun(const std::optional<std::string>& shown) {
    const uint8_t ran = shown ? 1 : 0;
    const std::string text = shown.value_or(std::string());
    const auto length = static_cast<uint32_t>(text.size());
    Require(WriteAll(answerFd, &ran, 1) && WriteAll(answerFd, &length, sizeof length) &&
                WriteAll(answerFd, text.data(), text.size()),
            "image server: the client went away");
}

}  // namespace orvane::fuzz
