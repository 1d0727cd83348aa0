#include "tests/tools/cli_runner.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvane::tools::testing {
namespace {

std::filesystem::path TempPath(const char* stem)
{
    static int counter = 0;
    // The process id keeps parallel test programs apart, and the counter keeps runs within one
    // program apart.
    return std::filesystem::temp_directory_path() /
           (std::string("orvane-cli-") + stem + "-" + std::to_string(::getpid()) + "-" +
            std::to_string(++counter));
}

CliRun Spawn(const std::vector<std::string>& args, const std::optional<std::filesystem::path>& input,
             const std::vector<int>& closed, const std::vector<std::string>& launcher = {})
{
    const auto outPath = TempPath("out");
    const auto errPath = TempPath("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string in = input ? input->string() : "/dev/null";
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (const int fd : closed) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }

    std::vector<std::string> all = launcher;
    all.push_back(ORVANE_COMMAND);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = launcher.empty()
                            ? posix_spawn(&pid, ORVANE_COMMAND, &actions, nullptr, argv.data(), environ)
                            : posix_spawnp(&pid, launcher.front().c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot start " ORVANE_COMMAND);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);

    CliRun run;
    if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return run;
}

}  // namespace

CliRun RunCli(const std::vector<std::string>& args, const std::optional<std::filesystem::path>& input)
{
    return Spawn(args, input, {});
}

CliRun RunCliClosing(const std::vector<std::string>& args, const std::vector<int>& closed)
{
    return Spawn(args, std::nullopt, closed);
}

CliRun RunCliAsNobody(const std::vector<std::string>& args)
{
    if (::geteuid() != 0) {
        return Spawn(args, std::nullopt, {});
    }
    // util-linux's setpriv: the user nobody, no groups, no capabilities.
    return Spawn(args, std::nullopt, {},
                 {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all"});
}

std::string ReadFile(const std::filesystem::path& path)
{
    // In one piece: these sources are built unoptimised, where a character
    // at a time costs seconds for the hundred megabytes of a port trace.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return std::move(bytes).str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

uint64_t Fingerprint(const std::filesystem::path& path)
{
    // FNV-1a over the bytes, then the length folded in.
    uint64_t hash = 1469598103934665603ull;
    const std::string bytes = ReadFile(path);
    for (const char c : bytes) {
        // Without the cast a signed char such as 0x80 would be sign-extended and flip the upper 56
        // bits too.
        hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    }
    return hash ^ bytes.size();
}

}  // namespace orvane::tools::testing
