#include "fuzz/start_up_forks.h"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "fuzz/fuzz_check.h"
#include "fuzz/image_server.h"
#include "fuzz/whole_io.h"
#if ORVANE_IMAGE_RUNNER
#include "image/image_runner.h"
#endif

namespace orvane::fuzz {
namespace {

// What a fork of the server tells the server about its input's machine, and
// is told back.
constexpr uint8_t kBecomeZygote = 'B';
constexpr uint8_t kLeaveToZygote = 'L';
constexpr uint32_t kMostKey = 1u << 20;

// In a fork of the server: its line to the server (-1 in every other process).
int serverLine = -1;

// The input a zygote's child runs (its bytes live here, past the frame
// they came in).
std::vector<uint8_t> childInput;

bool SendFrame(int fd, std::span<const uint8_t> bytes) {
    const auto size = static_cast<uint32_t>(bytes.size());
    return WriteAll(fd, &size, sizeof size) && WriteAll(fd, bytes.data(), bytes.size());
}

bool ReceiveFrame(int fd, std::vector<uint8_t>& bytes, uint32_t most) {
    uint32_t size = 0;
    if (!ReadAll(fd, &size, sizeof size) || size > most) return false;
    bytes.resize(size);
    return ReadAll(fd, bytes.data(), size);
}

// A fork that dies with the process it came from, so that no zygote
// outlives the server.
pid_t ForkTied() {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    Require(pid >= 0, std::string("image server: cannot fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);
    }
    return pid;
}

// A fork of a zygote, whose image runner has a thread of its own.
pid_t ForkRunner() {
#if ORVANE_IMAGE_RUNNER
    image::ImageRunner* runner = image::ImageRunner::Current();
    if (runner != nullptr) runner->BeforeFork();
    const pid_t pid = ForkTied();
    if (runner != nullptr) runner->AfterFork();
    return pid;
#else
    return ForkTied();
#endif
}

std::string Described(int status) {
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("signal ") + ::strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// The wait status of a child, -1 when it cannot be had.
int WaitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

bool Clean(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

struct Zygote {
    pid_t pid = -1;
    int line = -1;
    uint64_t lastUse = 0;
};

class Forks {
public:
    explicit Forks(size_t most) : most_(most) {}

    // Ends every zygote: closing its line ends it, as the end of stdin does.
    void EndAll() {
        for (auto& [key, zygote] : zygotes_) End(zygote);
        zygotes_.clear();
    }

    // A run that broke a check (its message on stderr already) ends the
    // server, which the client sees as the end of its answers.
    [[noreturn]] void Fail(const std::string& what) {
        std::fprintf(stderr, "image server: %s\n", what.c_str());
        for (auto& [key, zygote] : zygotes_) ::kill(zygote.pid, SIGKILL);
        EndAll();
        std::exit(1);
    }

    void Run(int (*runInput)(const uint8_t*, size_t), const std::vector<uint8_t>& input) {
        int pair[2];
        Require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0,
                std::string("image server: no socket pair: ") + std::strerror(errno));
        const pid_t pid = ForkTied();
        if (pid == 0) {
            ::close(pair[0]);
            for (auto& [key, zygote] : zygotes_) ::close(zygote.line);
            serverLine = pair[1];
            runInput(input.data(), input.size());
            // The input is answered (here, or by a zygote's child).
            ::_exit(0);
        }
        ::close(pair[1]);
        std::vector<uint8_t> key;
        if (!ReceiveFrame(pair[0], key, kMostKey)) {
            // Answered before any start-up was asked for (left unrun), or broke a check.
            ::close(pair[0]);
            const int status = WaitFor(pid);
            if (!Clean(status)) Fail("the run of this input ended with " + Described(status));
            return;
        }
        const std::string name(key.begin(), key.end());
        const auto found = zygotes_.find(name);
        if (found != zygotes_.end()) {
            const uint8_t leave = kLeaveToZygote;
            if (!WriteAll(pair[0], &leave, 1)) Fail("a fork of the server went away before it was told");
            ::close(pair[0]);
            const int status = WaitFor(pid);
            if (!Clean(status)) Fail("a fork left to a zygote ended with " + Described(status));
            Zygote& zygote = found->second;
            zygote.lastUse = ++uses_;
            if (!SendFrame(zygote.line, input)) Fail("a zygote went away");
            Await(zygote);
            return;
        }
        const uint8_t become = kBecomeZygote;
        if (!WriteAll(pair[0], &become, 1)) Fail("a fork of the server went away before it was told");
        Zygote zygote{pid, pair[0], ++uses_};
        Await(zygote);
        zygotes_.emplace(name, zygote);
        if (zygotes_.size() > most_) {
            const auto oldest = std::min_element(zygotes_.begin(), zygotes_.end(), [](const auto& a, const auto& b) {
                return a.second.lastUse < b.second.lastUse;
            });
            End(oldest->second);
            zygotes_.erase(oldest);
        }
    }

private:
    void End(Zygote& zygote) {
        ::close(zygote.line);
        WaitFor(zygote.pid);
    }

    // The wait status of the zygote's child for the input just handed over.
    void Await(Zygote& zygote) {
        int status = 0;
        if (!ReadAll(zygote.line, &status, sizeof status)) {
            const int ended = WaitFor(zygote.pid);
            ::close(zygote.line);
            zygote.line = -1;
            Fail("a zygote ended with " + Described(ended) + " (a check broken in the start-up, see above)");
        }
        if (!Clean(status)) Fail("the run of this input ended with " + Described(status));
    }

    size_t most_;
    uint64_t uses_ = 0;
    std::map<std::string, Zygote> zygotes_;
};

}  // namespace

SharedStartUp::SharedStartUp(FuzzInput& input, std::span<const uint8_t> alsoRead) : input_(input) {
    if (serverLine < 0) return;
    // The machine is what the input's bytes read so far made it, and
    // whether the reader found the input's end (reads there are zeros).
    const std::span<const uint8_t> read = input.ReadSoFar();
    std::vector<uint8_t> key(read.begin(), read.end());
    key.push_back(input.Empty() ? 1 : 0);
    key.insert(key.end(), alsoRead.begin(), alsoRead.end());
    uint8_t told = 0;
    Require(SendFrame(serverLine, key) && ReadAll(serverLine, &told, 1), "image server: the server went away");
    if (told == kLeaveToZygote) ::_exit(0);
    Require(told == kBecomeZygote, "image server: a word from the server that is none of its words");
    zygote_ = true;
}

void SharedStartUp::Resume() {
    if (!zygote_) return;
    // The start-up's own counts, added back for every child (saturating, as
    // the counters count: the sum is what one run counting on gives).
    std::vector<uint8_t> startUpCounts;
    if (const std::span<uint8_t> counts = ServedImageCounters(); !counts.empty()) {
        startUpCounts.assign(counts.begin(), counts.end());
        std::fill(counts.begin(), counts.end(), 0);
    }
    bool first = true;
    for (;;) {
        if (!first && !ReceiveFrame(serverLine, childInput, UINT32_MAX)) ::_exit(0);  // the server is done
        const pid_t pid = ForkRunner();
        if (pid == 0) {
            ::close(serverLine);
            serverLine = -1;
            if (!first) input_.Rebind(childInput.data(), childInput.size());
            const std::span<uint8_t> counts = ServedImageCounters();
            for (size_t i = 0; i < startUpCounts.size(); ++i) {
                counts[i] = static_cast<uint8_t>(std::min(0xFF, counts[i] + startUpCounts[i]));
            }
            return;
        }
        first = false;
        const int status = WaitFor(pid);
        if (!WriteAll(serverLine, &status, sizeof status)) ::_exit(0);
    }
}

int ServeForkingFromStartUps(int (*runInput)(const uint8_t* data, size_t size), size_t mostZygotes) {
    Forks forks(mostZygotes);
    std::vector<uint8_t> input;
    while (ReadServedFrame(input)) forks.Run(runInput, input);
    forks.EndAll();
    return 0;
}

}  // namespace orvane::fuzz
