// Runs the orvane command as a child process and keeps what it printed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::tools::testing {

struct CliRun {
    int exitCode = -1;  // -1: killed by a signal (a crash)
    int signal = 0;
    std::string out;
    std::string err;
};

// args after the program name; stdin from `input` (or empty).
CliRun RunCli(const std::vector<std::string>& args,
              const std::optional<std::filesystem::path>& input = std::nullopt);
// The command started with the standard descriptors in `closed` (0, 1 or 2)
// left closed, as `>&-` leaves them; the others as RunCli sets them up.
CliRun RunCliClosing(const std::vector<std::string>& args, const std::vector<int>& closed);
// The command as the user nobody, without a capability (as it is for a
// test run by another user already).
CliRun RunCliAsNobody(const std::vector<std::string>& args);

// Whole file contents, and a fingerprint that changes when any byte or the
// length does.
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
uint64_t Fingerprint(const std::filesystem::path& path);

}  // namespace orvane::tools::testing
