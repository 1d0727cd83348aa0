#include "fuzz/image_server.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"

extern char** environ;

namespace orvane::fuzz {
namespace {

bool WriteAll(int fd, const void* data, size_t size) {
    const auto* at = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, void* data, size_t size) {
    auto* at = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A frame's length field is the host's own, both ends being one machine's
// programs; a length this large is no frame of theirs.
constexpr uint32_t kMostFrame = 64u << 20;

bool serving = false;
uint64_t servedHostedEndNs = 0;
int answerFd = -1;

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

ImageServer::ImageServer(const std::filesystem::path& program) {
    int toServer[2], fromServer[2];
    Require(::pipe(toServer) == 0 && ::pipe(fromServer) == 0, "no pipe for the image server");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toServer[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromServer[1], STDOUT_FILENO);
    for (int fd : {toServer[0], toServer[1], fromServer[0], fromServer[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    const int error = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ);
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
    if (!ran) return std::nullopt;
    return text;
}

bool ServingImage() { return serving; }
uint64_t ServedHostedEndNs() { return servedHostedEndNs; }

int ServeImageRuns(int (*runInput)(const uint8_t* data, size_t size)) {
    serving = true;
    answerFd = STDOUT_FILENO;
    std::vector<uint8_t> input;
    for (;;) {
        uint32_t size = 0;
        if (!ReadAll(STDIN_FILENO, &servedHostedEndNs, sizeof servedHostedEndNs)) return 0;  // the client is done
        if (!ReadAll(STDIN_FILENO, &size, sizeof size) || size > kMostFrame) Breach("image server: a broken frame");
        input.resize(size);
        if (!ReadAll(STDIN_FILENO, input.data(), size)) Breach("image server: a frame cut short");
        runInput(input.data(), input.size());
    }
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
