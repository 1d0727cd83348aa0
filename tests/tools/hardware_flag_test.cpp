// --hardware on a machine with no parallel port, as CI and this machine
// are: every case ends before anything could reach a port, with the reason
// and its exit code, and the safety line comes first whenever a port is
// about to be opened. No case here may reach a real port: the device cases
// skip where the device exists, and the direct access case runs without
// the privilege it needs.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/tools/cli_runner.h"
#include "tools/exit_codes.h"

namespace orvane::tools::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSafetyLine =
    "; the driver's probe writes reset patterns to it, and a printer on that port may print garbage";

struct Case {
    const char* name;
    std::vector<std::string> args;
    ExitCode code;
    std::string message;    // in stderr
    bool warned;            // the safety line comes first
    const char* mustNotExist = nullptr;  // a real port there would be touched: skip
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case kCases[] = {
    {"NoSuchParallelPortDevice", {"--hardware", "/dev/parport0", "scan"}, ExitCode::AdapterNotFound,
     "/dev/parport0: no such parallel port", true, "/dev/parport0"},
    {"NoDeviceOfAnyKind", {"--hardware", "/nonexistent/parport9", "inquiry", "-t", "0"}, ExitCode::AdapterNotFound,
     "/nonexistent/parport9: no such parallel port", true},
    {"SomethingThatIsNoParallelPort", {"--hardware", "/dev/null", "scan"}, ExitCode::AdapterNotFound,
     "/dev/null: is no parallel-port device", true},
    {"ABaseTheDriverNeverProbes", {"--hardware", "ioport:0x3E8", "scan"}, ExitCode::Usage,
     "the base must be 0x378, 0x278 or 0x3BC", false},
    {"NeitherADeviceNorAPort", {"--hardware", "parport0", "scan"}, ExitCode::Usage,
     "expected a parallel-port device (/dev/parport0) or ioport:BASE", false},
    {"MachineFlagsHaveNoPlaceOnARealPort", {"--hardware", "/dev/parport0", "--target", "0=none", "scan"},
     ExitCode::Usage, "--target describes the simulated machine", false},
    {"TheBenchBuildsMachinesOfItsOwn", {"--hardware", "/dev/parport0", "bench"}, ExitCode::Usage,
     "cannot run with --hardware", false},
#if ORVANE_SERVES
    // The server's plugin opens the port; serve says what it said.
    {"ServeSaysWhatItsPluginFound", {"--hardware", "/dev/parport0", "serve", "--nbd", "--socket", "{socket}", "-t", "0"},
     ExitCode::AdapterNotFound, "orvane serve: /dev/parport0: no such parallel port", true, "/dev/parport0"},
#endif
};

class HardwareFlag : public ::testing::TestWithParam<Case> {};

TEST_P(HardwareFlag, EndsBeforeAnyPortWithTheReason)
{
    const Case& c = GetParam();
    if (c.mustNotExist != nullptr && fs::exists(c.mustNotExist)) {
        GTEST_SKIP() << c.mustNotExist << " exists here; no test may touch a real port";
    }
    std::vector<std::string> args = c.args;
    const fs::path socket = fs::temp_directory_path() / ("orvane-hardware-flag-" + std::to_string(::getpid()) + ".sock");
    for (std::string& arg : args) {
        if (arg == "{socket}") arg = socket.string();
    }
    const CliRun run = RunCli(args);
    fs::remove(socket);
    EXPECT_EQ(run.exitCode, ToInt(c.code)) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(kSafetyLine) == run.err.find('\n') - std::string(kSafetyLine).size(), c.warned)
        << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, HardwareFlag, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Run as nobody, who holds no capability: the refusal names the one it
// needs before any port is asked for.
TEST(HardwareFlagDirect, WithoutThePrivilegeSaysSo)
{
    const CliRun run = RunCliAsNobody({"--hardware", "ioport:0x378", "scan"});
    EXPECT_EQ(run.exitCode, ToInt(ExitCode::AdapterNotFound)) << run.err;
    EXPECT_NE(run.err.find("ioport:0x378: direct port access needs root (the CAP_SYS_RAWIO capability)"),
              std::string::npos)
        << run.err;
}

}  // namespace
}  // namespace orvane::tools::testing
