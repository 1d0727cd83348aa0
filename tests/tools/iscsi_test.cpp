// The iSCSI target kind against a real SCSI target: tgtd on 127.0.0.1 with
// a LUN over a temporary file, on its own control and portal ports (so
// that several suites can run it side by side, and never on 3260), set up
// and taken down with tgtadm.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

#include "tests/tools/cli_runner.h"
#include "tests/tools/tgtd_target.h"

namespace orvane::tools::testing {
namespace {

namespace fs = std::filesystem;

constexpr size_t kLunBytes = 512 * 1024;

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
        tgtd_ = std::make_unique<TgtdTarget>(Lun(), dir_ / "tgtd.log");
        ASSERT_TRUE(tgtd_->Running()) << "tgtd did not start:\n" << tgtd_->Log();
    }
    void TearDown() override
    {
        tgtd_.reset();
        fs::remove_all(dir_);
    }

    fs::path Lun() const { return dir_ / "lun.img"; }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    std::string Target() const { return "2=iscsi:" + tgtd_->Url(); }

    fs::path dir_;
    std::unique_ptr<TgtdTarget> tgtd_;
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
        // tgt's standard INQUIRY data is 66 bytes (additional length 61): the
        // rest of the 96-byte buffer never arrives, and the driver says so.
        {"an INQUIRY longer than 36 bytes", {"--in", "96", "12 00 00 00 60 00"}, 0,
         {"SRB_STATUS_DATA_OVERRUN", "Received 66 of 96 bytes", "00000020  30 30 30 31"}},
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
    ASSERT_TRUE(tgtd_->RequireChap("alice", secret)) << tgtd_->Log();
    auto url = [this](const std::string& password) { return "2=iscsi:" + tgtd_->Url("alice%" + password); };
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
    const CliRun fromEnvironment = RunCli({"scan", "--target", "2=iscsi:" + tgtd_->Url("alice")});
    ::unsetenv("LIBISCSI_CHAP_PASSWORD");
    EXPECT_EQ(fromEnvironment.exitCode, 0) << fromEnvironment.err;
    EXPECT_NE(fromEnvironment.out.find("IET"), std::string::npos) << fromEnvironment.out;
}

// A login the portal or the target turns down says why in libiscsi's own
// words (a connection refused, a target name the portal does not know, a
// CHAP secret it will not take), with the password masked, and is the
// file error an unusable image is.
TEST_F(IscsiTest, ARefusedLoginGivesLibiscsisReason)
{
    const std::string secret = "s3cret-chap-pw";
    const std::string wrong = "wrong/chap@pass";
    ASSERT_TRUE(tgtd_->RequireChap("alice", secret)) << tgtd_->Log();
    // Bound and never listening: a connection to it is refused.
    const int closed = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(closed, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(closed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(closed, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string closedPortal = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    std::string unknownName = tgtd_->Url("alice%" + secret);
    unknownName.replace(unknownName.find(TgtdTarget::kIqn), std::string(TgtdTarget::kIqn).size(),
                        "iqn.2026-12.org.orvane.test:nobody");

    struct Case {
        std::string name;
        std::string url;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"nothing listens at the portal", "iscsi://alice%" + secret + "@" + closedPortal + "/" + TgtdTarget::kIqn + "/1",
         "Connection refused"},
        {"a target name the portal does not know", unknownName, "Target not found"},
        {"the wrong CHAP password", tgtd_->Url("alice%" + wrong), "Authentication failure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool json : {false, true}) {
            std::vector<std::string> args = {"scan", "--target", "2=iscsi:" + c.url};
            if (json) args.insert(args.begin(), "--json");
            const CliRun run = RunCli(args);
            EXPECT_EQ(run.exitCode, 15) << run.err;
            EXPECT_NE(run.err.find("cannot log in to iscsi://alice%***@"), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
            if (json) {
                const std::string error = nlohmann::json::parse(run.out)["error"];
                EXPECT_NE(error.find(c.reason), std::string::npos) << error;
            }
            for (const auto& password : {secret, wrong}) {
                EXPECT_EQ((run.out + run.err).find(password), std::string::npos) << run.out << run.err;
            }
        }
    }
    ::close(closed);
}

// A portal that takes the connection and never answers, or a target held
// still before the login: the login gives up at its time-out, and says so.
TEST_F(IscsiTest, ASilentPortalEndsTheLoginAtItsTimeOut)
{
    // Listening, never accepting: the system completes the connection and
    // nothing more ever comes.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string silentUrl = "2=iscsi:iscsi://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/" +
                                  TgtdTarget::kIqn + "/1";

    struct Case {
        std::string name;
        std::string target;
        bool pauseTgtd;
    };
    const std::vector<Case> cases = {
        {"a portal that never answers", silentUrl, false},
        {"tgtd held still", Target(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pauseTgtd) tgtd_->Pause();
        const CliRun run = RunCli({"scan", "--iscsi-connect-timeout", "1", "--target", c.target});
        if (c.pauseTgtd) tgtd_->Resume();
        EXPECT_EQ(run.exitCode, 15) << run.err;
        EXPECT_NE(run.err.find("cannot log in to iscsi://127.0.0.1:"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("no answer within 1 s"), std::string::npos) << run.err;
    }
    ::close(silent);
    // Let go again, the target logs in as before.
    const CliRun again = RunCli({"capacity", "-t", "2", "--target", Target()});
    EXPECT_EQ(again.exitCode, 0) << again.err;
}

}  // namespace
}  // namespace orvane::tools::testing
