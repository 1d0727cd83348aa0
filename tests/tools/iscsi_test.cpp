// The iSCSI target kind against a real SCSI target: tgtd on 127.0.0.1 with
// a LUN over a temporary file, on its own control and portal ports (so
// that several suites can run it side by side, and never on 3260), set up
// and taken down with tgtadm.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/tools/cli_runner.h"

extern char** environ;

namespace orvane::tools::testing {
namespace {

namespace fs = std::filesystem;

constexpr size_t kLunBytes = 512 * 1024;
constexpr const char* kIqn = "iqn.2026-12.org.orvane.test:lun";

uint16_t FreeTcpPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

// Runs a program quietly; its exit code.
int Quiet(std::vector<std::string> args, const fs::path& log)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class IscsiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               ("orvane-iscsi-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::string pattern(kLunBytes, '\0');
        for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>((i * 31 + i / 512) & 0xFF);
        WriteFile(Lun(), pattern);

        // tgtd takes control ports up to 32767; one another daemon already
        // answers on, or a portal taken meanwhile, means trying the next.
        for (int attempt = 0; attempt < 20 && tgtd_ == 0; ++attempt) {
            control_ = std::to_string(1000 + (::getpid() * 7 + attempt * 7919) % 30000);
            if (Admin({"--op", "show", "--mode", "system"}) == 0) {
                continue;
            }
            portal_ = FreeTcpPort();
            StartTgtd();
        }
        ASSERT_GT(tgtd_, 0) << "tgtd never started:\n" << ReadFile(Log());
        ASSERT_EQ(Admin({"--lld", "iscsi", "--op", "new", "--mode", "target", "--tid", "1", "-T", kIqn}), 0);
        ASSERT_EQ(Admin({"--lld", "iscsi", "--op", "new", "--mode", "logicalunit", "--tid", "1", "--lun", "1", "-b",
                         Lun().string()}),
                  0);
        ASSERT_EQ(Admin({"--lld", "iscsi", "--op", "bind", "--mode", "target", "--tid", "1", "-I", "127.0.0.1"}), 0);
    }

    // Starts tgtd on control_ and portal_ and waits until it answers; leaves
    // tgtd_ at 0 when it ends instead.
    void StartTgtd()
    {
        std::vector<std::string> args = {"tgtd", "-f", "-C", control_, "--iscsi",
                                         "portal=127.0.0.1:" + std::to_string(portal_)};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, Log().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int failed = posix_spawnp(&pid, "tgtd", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) return;
            if (Admin({"--op", "show", "--mode", "system"}) == 0) {
                tgtd_ = pid;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }

    // Deletes the LUN and the target, then stops the daemon.
    void TearDown() override
    {
        if (tgtd_ > 0) {
            Admin({"--lld", "iscsi", "--op", "delete", "--mode", "logicalunit", "--tid", "1", "--lun", "1"});
            Admin({"--lld", "iscsi", "--op", "delete", "--mode", "target", "--tid", "1"});
            Admin({"--op", "delete", "--mode", "system"});
            int status = 0;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (::waitpid(tgtd_, &status, WNOHANG) != tgtd_) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ::kill(tgtd_, SIGKILL);
                    ::waitpid(tgtd_, &status, 0);
                    ADD_FAILURE() << "tgtd did not stop";
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        fs::remove_all(dir_);
    }

    int Admin(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"tgtadm", "-C", control_});
        return Quiet(args, Log());
    }

    fs::path Lun() const { return dir_ / "lun.img"; }
    fs::path Log() const { return dir_ / "tgtd.log"; }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    std::string Url() const { return "iscsi://127.0.0.1:" + std::to_string(portal_) + "/" + kIqn + "/1"; }
    std::string Target() const { return "2=iscsi:" + Url(); }

    fs::path dir_;
    pid_t tgtd_ = 0;
    uint16_t portal_ = 0;
    std::string control_;
};

// What the real target answers and the built-in ones do not all comes
// through: its own identity, a longer INQUIRY, its sense, its mode pages.
TEST_F(IscsiTest, TheRealTargetsAnswersComeThrough)
{
    const CliRun scan = RunCli({"scan", "--target", Target()});
    ASSERT_EQ(scan.exitCode, 0) << scan.err;
    EXPECT_NE(scan.out.find("2   disk     IET     VIRTUAL-DISK"), std::string::npos) << scan.out;
    EXPECT_NE(scan.out.find("512.0 KiB (1024 x 512)"), std::string::npos) << scan.out;

    struct Case {
        std::string name;
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"an INQUIRY longer than 36 bytes", {"--in", "96", "12 00 00 00 60 00"}, 0,
         {"Received 96 of 96 bytes", "00000020  30 30 30 31"}},
        {"its own sense for a READ past the end", {"--in", "512", "28 00 00 00 ff 00 00 00 01 00"}, 22,
         {"CHECK CONDITION", "LOGICAL BLOCK ADDRESS OUT OF RANGE"}},
        {"its MODE SENSE pages", {"--in", "252", "1a 00 3f 00 fc 00"}, 0, {"SCSI status: GOOD", "00000000  "}},
        {"a command the bus cannot carry", {"02 00 00 00 00 00"}, 9, {"INVALID COMMAND OPERATION CODE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"raw", "--target", Target(), "-t", "2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun run = RunCli(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        for (const auto& line : c.lines) EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    }
    // The mode data is the real target's: longer than a bare header and
    // block descriptor, which is all the built-in disk has.
    const CliRun mode = RunCli({"--json", "raw", "--target", Target(), "-t", "2", "--in", "252", "1a 00 3f 00 fc 00"});
    const std::string data = nlohmann::json::parse(mode.out)["data_in"];
    EXPECT_GT(std::stoul(data.substr(0, 2), nullptr, 16), 11u) << data;
}

TEST_F(IscsiTest, ReadsAndWritesThroughEveryLinkMode)
{
    const std::vector<std::pair<std::string, std::string>> ports = {
        {"nibble", "0x378=spp,adapter"}, {"split", "0x378=split,adapter"},
        {"byte", "0x378=ps2,adapter"},   {"EPP", "0x378=epp,adapter"}};
    unsigned seed = 1;
    for (const auto& [mode, port] : ports) {
        SCOPED_TRACE(mode);
        // 64 KiB at LBA 16: more than one request in every mode.
        std::string blocks(64 * 1024, '\0');
        for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<char>((i * 7 + seed * 101) & 0xFF);
        ++seed;
        WriteFile(Path("in.bin"), blocks);
        const CliRun write = RunCli({"--port", port, "--target", Target(), "write", "-t", "2", "--lba", "16", "-i",
                                     Path("in.bin")});
        ASSERT_EQ(write.exitCode, 0) << write.err;
        EXPECT_EQ(ReadFile(Lun()).substr(16 * 512, blocks.size()), blocks);

        const CliRun read = RunCli({"--port", port, "--target", Target(), "read", "-t", "2", "--lba", "0", "--count",
                                    "1024", "-o", Path("out.bin")});
        ASSERT_EQ(read.exitCode, 0) << read.err;
        EXPECT_EQ(ReadFile(Path("out.bin")), ReadFile(Lun()));
    }
}

// With CHAP on the target, the right password logs in and the wrong one
// does not; neither is ever printed, whichever way the run ends.
TEST_F(IscsiTest, ChapPasswordsWorkAndAreNeverShown)
{
    const std::string secret = "s3cret-chap-pw";
    const std::string wrong = "wrong-chap-pass";
    ASSERT_EQ(Admin({"--lld", "iscsi", "--op", "new", "--mode", "account", "--user", "alice", "--password", secret}),
              0);
    ASSERT_EQ(Admin({"--lld", "iscsi", "--op", "bind", "--mode", "account", "--tid", "1", "--user", "alice"}), 0);
    auto url = [this](const std::string& password) {
        return "2=iscsi:iscsi://alice%" + password + "@127.0.0.1:" + std::to_string(portal_) + "/" + kIqn + "/1";
    };
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {"the right password", {"scan", "--target", url(secret)}, 0},
        {"as JSON", {"--json", "scan", "--target", url(secret)}, 0},
        {"traced", {"trace", "--level", "port", "inquiry", "-t", "2", "--target", url(secret)}, 0},
        {"the wrong password", {"scan", "--target", url(wrong)}, 15},
        {"a flag error that names the URL", {"scan", "--target", url(secret), "--target", "2=scanner"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        for (const auto& password : {secret, wrong}) {
            EXPECT_EQ((run.out + run.err).find(password), std::string::npos) << run.out << run.err;
        }
    }
    const CliRun refused = RunCli({"scan", "--target", url(wrong)});
    EXPECT_NE(refused.err.find("alice%***@"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("with CHAP"), std::string::npos) << refused.err;

    // The password may also stay out of the command line altogether.
    ::setenv("LIBISCSI_CHAP_PASSWORD", secret.c_str(), 1);
    const CliRun fromEnvironment = RunCli(
        {"scan", "--target", "2=iscsi:iscsi://alice@127.0.0.1:" + std::to_string(portal_) + "/" + kIqn + "/1"});
    ::unsetenv("LIBISCSI_CHAP_PASSWORD");
    EXPECT_EQ(fromEnvironment.exitCode, 0) << fromEnvironment.err;
    EXPECT_NE(fromEnvironment.out.find("IET"), std::string::npos) << fromEnvironment.out;
}

}  // namespace
}  // namespace orvane::tools::testing
