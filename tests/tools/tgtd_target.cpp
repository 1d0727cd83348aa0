#include "tests/tools/tgtd_target.h"

#include "tests/support/free_tcp_port.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace orvane::tools::testing {
namespace {

namespace fs = std::filesystem;

using orvane::test::FreeTcpPort;

// args is a copy because argv needs writable strings, and it stays alive until the spawn has
// returned. The caller has to reap the pid; -1 means nothing was started.
pid_t SpawnLogged(std::vector<std::string> args, const fs::path& log)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // File actions run in the order they were added, so stdout must be on the log before stderr is
    // made a copy of it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

}  // namespace

TgtdTarget::TgtdTarget(const fs::path& lun, const fs::path& log) : log_(log)
{
    // tgtd takes control ports up to 32767; one another daemon already
    // answers on, or a portal taken meanwhile, means trying the next.
    for (int attempt = 0; attempt < 20 && pid_ == 0; ++attempt) {
        // The result lies between 1000 and 30999. For pid 1234 the attempts give 9638, 17557,
        // 25476 and then, past the modulus, 3395.
        control_ = std::to_string(1000 + (::getpid() * 7 + attempt * 7919) % 30000);
        if (Admin({"--op", "show", "--mode", "system"}) == 0) continue;
        portal_ = FreeTcpPort();
        if (Start()) break;
    }
    // pid_ stays set when one of these steps fails, so the destructor still stops the daemon.
    ready_ = pid_ > 0 &&
             Admin({"--lld", "iscsi", "--op", "new", "--mode", "target", "--tid", "1", "-T", kIqn}) == 0 &&
             Admin({"--lld", "iscsi", "--op", "new", "--mode", "logicalunit", "--tid", "1", "--lun", "1", "-b",
                    lun.string()}) == 0 &&
             Admin({"--lld", "iscsi", "--op", "bind", "--mode", "target", "--tid", "1", "-I", "127.0.0.1"}) == 0;
}

bool TgtdTarget::Start()
{
    const pid_t pid =
        SpawnLogged({"tgtd", "-f", "-C", control_, "--iscsi", "portal=127.0.0.1:" + std::to_string(portal_)}, log_);
    if (pid <= 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // The daemon exited by itself and is reaped here, so there is nothing left to kill.
        if (::waitpid(pid, &status, WNOHANG) == pid) return false;
        if (Admin({"--op", "show", "--mode", "system"}) == 0) {
            // Set only once the daemon answers: the constructor's loop and the destructor both
            // take a positive pid_ as a daemon to stop.
            pid_ = pid;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return false;
}

TgtdTarget::~TgtdTarget()
{
    if (pid_ <= 0) return;
    Resume();  // a paused daemon answers no tgtadm
    Admin({"--lld", "iscsi", "--op", "delete", "--mode", "logicalunit", "--tid", "1", "--lun", "1"});
    Admin({"--lld", "iscsi", "--op", "delete", "--mode", "target", "--tid", "1"});
    Admin({"--op", "delete", "--mode", "system"});
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
        if (std::chrono::steady_clock::now() > deadline) {
            // A daemon that will not stop must not outlive the test.
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void TgtdTarget::Pause()
{
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void TgtdTarget::Resume()
{
    if (pid_ > 0) ::kill(pid_, SIGCONT);
}

void TgtdTarget::Crash()
{
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
}

std::string TgtdTarget::Log() const
{
    std::ifstream file(log_);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

int TgtdTarget::Admin(std::vector<std::string> args)
{
    args.insert(args.begin(), {"tgtadm", "-C", control_});
    const pid_t pid = SpawnLogged(args, log_);
    if (pid <= 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A tgtadm ended by a signal has no exit code and counts as -1, like one that could not be
    // started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool TgtdTarget::RequireChap(const std::string& user, const std::string& password)
{
    return Admin({"--lld", "iscsi", "--op", "new", "--mode", "account", "--user", user, "--password", password}) ==
               0 &&
           Admin({"--lld", "iscsi", "--op", "bind", "--mode", "account", "--tid", "1", "--user", user}) == 0;
}

std::string TgtdTarget::Url(const std::string& credentials) const
{
    return "iscsi://" + (credentials.empty() ? "" : credentials + "@") + "127.0.0.1:" + std::to_string(portal_) +
           "/" + kIqn + "/1";
}

}  // namespace orvane::tools::testing
