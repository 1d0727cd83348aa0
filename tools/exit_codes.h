// The command's exit codes, and the error that carries one.
//
// Scripts and tests tell outcomes apart by these numbers alone, so each kind
// of failure has its own and they never change meaning. docs/cli.md lists
// them for users.
#pragma once

#include <stdexcept>
#include <string>

namespace orvane::tools {

enum class ExitCode : int {
    Success = 0,
    Internal = 1,          // a fault of the command itself; never expected
    Usage = 2,             // the command line asks for something impossible
    AdapterNotFound = 3,   // the driver's probe found no adapter
    DeviceNotPresent = 4,  // nothing answers at the id (or LUN) asked for
    ScsiError = 5,         // the request failed: SRB status or SCSI status
    FileError = 6,         // a file could not be opened, read or written
    Violation = 7,         // a simulator check or port driver contract was broken
};

constexpr int ToInt(ExitCode code) { return static_cast<int>(code); }

// Thrown by a verb to end the run with one line on stderr and its exit code.
class ToolError : public std::runtime_error {
public:
    ToolError(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    ExitCode Code() const { return code_; }

private:
    ExitCode code_;
};

}  // namespace orvane::tools
