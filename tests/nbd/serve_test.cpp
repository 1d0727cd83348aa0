// orvane serve as NBD clients meet it: sizes and flags as nbdinfo reads
// them, whole-device copies both ways, unaligned pattern writes, refused
// writes, and a server that ends cleanly and leaves the image written.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifdef ORVANE_SERVE_ISCSI
#include "tests/support/free_tcp_port.h"
#include "tests/tools/cli_runner.h"
#include "tests/tools/tgtd_target.h"
#endif

// Runs the orvane command as a child process and judges it from outside, through client tools that
// are child processes too, one hand-built protocol exchange, and the bytes of the image file. Each
// test gets its own directory holding the image, the socket and the captured output of server and
// clients. Most tests start the server, wait for its listening line, run clients, then reap it and
// compare its exit code. Output goes to files, so what the server said can still be read after it
// has ended.
extern char** environ;

namespace orvane::nbd::testing {
namespace {

namespace fs = std::filesystem;

constexpr size_t kDiskBytes = 1024 * 1024;
constexpr int kExitOk = 0;
constexpr int kExitDeviceNotPresent = 43;

using tools::testing::ReadFile;
using tools::testing::WriteFile;

// Bytes that differ from block to block, so a block at the wrong place shows.
std::string Pattern(size_t bytes, unsigned seed)
{
    std::string data(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) {
        // 13 * 512 is a multiple of 256, so without the block term every 512-byte block would be
        // the same. With seed 1, byte 0 is 1 and byte 512 is 0 + 7 + 1 = 8. The blocks repeat
        // after 256 of them, that is 128 KiB. Two seeds that differ by one differ in every byte.
        data[i] = static_cast<char>((i * 13 + i / 512 * 7 + seed) & 0xFF);
    }
    return data;
}

// Returns the child's pid, which the caller must reap, or -1 when it could not be started.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& out, const fs::path& err)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Truncating matters when a test starts a second server: the listening line of the first one
    // must not be found in serve.out again.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // argv wants writable char pointers. They point into this copy, which therefore must not
    // change before the spawn.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& arg : copy) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself instead of setting errno, and looks a name
    // without a slash up in PATH.
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

struct Ran {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// A normal exit gives its code, 0 or more; death by a signal gives the negated signal number, such
// as -15 for SIGTERM. A server that SIGTERM simply kills thus cannot pass for one that exits with
// 0.
int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status); }

using orvane::test::FreeTcpPort;

// The error a write request gets over the protocol itself, past clients
// that refuse to write to a read-only export before asking: a bare
// newstyle handshake, one NBD_CMD_WRITE, its simple reply's error (NBD_EPERM
// is 1); -1 when the exchange broke off.
int64_t ErrorOfOneWrite(const std::string& socketPath)
{
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    // A stream socket may hand over fewer bytes than asked for, so this reads on until it has n;
    // end of stream or an error gives false.
    auto readAll = [s](void* buffer, size_t n) {
        for (size_t got = 0; got < n;) {
            const ssize_t r = ::read(s, static_cast<char*>(buffer) + got, n - got);
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        return true;
    };
    // Appends the low bytes of v, highest first, as NBD sends its numbers: 0x1234 in 8 bytes
    // becomes six zeros, 0x12, 0x34.
    auto be = [](std::vector<uint8_t>& b, uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // Two 8-byte magics and 2 bytes of handshake flags.
    uint8_t greeting[18];
    std::vector<uint8_t> out;
    be(out, 3, 4);  // fixed newstyle, no zeroes
    const std::string option = "IHAVEOPT";
    out.insert(out.end(), option.begin(), option.end());
    be(out, 1, 4);  // NBD_OPT_EXPORT_NAME
    be(out, 0, 4);  // the default export
    // The export's size in 8 bytes and its flags in 2. Without the no zeroes flag sent above, 124
    // bytes of padding would follow and be misread as the start of the reply.
    uint8_t export_[10];
    std::vector<uint8_t> write;
    // The request header: magic, command flags, type, cookie, offset and length, 28 bytes before
    // the payload.
    be(write, 0x25609513, 4);
    be(write, 0, 2);
    be(write, 1, 2);  // NBD_CMD_WRITE
    be(write, 0x1234, 8);
    be(write, 0, 8);
    // 4096 bytes at offset 0 are whole blocks for both the 512-byte and the 2048-byte export, so a
    // refusal cannot be put down to alignment.
    be(write, 4096, 4);
    write.resize(write.size() + 4096, 0xAB);
    uint8_t reply[16];
    // Each step runs only when the one before it succeeded, so the client keeps to the order of
    // the handshake and a broken exchange skips the rest.
    const bool ok = readAll(greeting, sizeof greeting) && ::write(s, out.data(), out.size()) == ssize_t(out.size()) &&
                    readAll(export_, sizeof export_) &&
                    ::write(s, write.data(), write.size()) == ssize_t(write.size()) && readAll(reply, sizeof reply);
    ::close(s);
    if (!ok) return -1;
    // The error sits in bytes 4 to 7, after the reply's magic: 0, 0, 0, 1 gives 1. Being 64 bits
    // wide, the result keeps every 32-bit error apart from the -1 of a failed exchange.
    return int64_t{reply[4]} << 24 | int64_t{reply[5]} << 16 | int64_t{reply[6]} << 8 | reply[7];
}

class ServeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name keep tests that run side by side from sharing a socket or an
        // image.
        dir_ = fs::temp_directory_path() /
               ("orvane-serve-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        WriteFile(Disk(), Pattern(kDiskBytes, 1));
    }
    void TearDown() override
    {
        // Still positive only when a test left early, since WaitServer clears it. The check also
        // keeps 0 and -1 away from kill, which would signal the whole process group or every
        // process it may reach. The directory goes only after the server has ended.
        if (server_ > 0) {
            ::kill(server_, SIGTERM);
            int status = 0;
            ::waitpid(server_, &status, 0);
        }
        fs::remove_all(dir_);
    }

    fs::path Disk() const { return dir_ / "disk.img"; }
    fs::path Path(const std::string& name) const { return dir_ / name; }
    std::string Socket() const { return (dir_ / "nbd.sock").string(); }
    std::string UnixUri() const { return "nbd+unix:///?socket=" + Socket(); }

    // Runs a command to its end. The next call overwrites run.out and run.err, so their contents
    // are copied into the result.
    Ran Run(const std::vector<std::string>& args)
    {
        const pid_t pid = Spawn(args, Path("run.out"), Path("run.err"));
        EXPECT_GT(pid, 0) << "cannot start " << args.front();
        int status = 0;
        ::waitpid(pid, &status, 0);
        return {ExitCodeOf(status), ReadFile(Path("run.out")), ReadFile(Path("run.err"))};
    }

    // Starts orvane serve and waits until it says where it listens (the
    // text line, or with --json the record).
    ::testing::AssertionResult StartServer(std::vector<std::string> args)
    {
        const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
        const std::string listening = json ? "{\"serving\":" : "over NBD at";
        args.insert(args.begin(), ORVANE_COMMAND);
        server_ = Spawn(args, Path("serve.out"), Path("serve.err"));
        if (server_ <= 0) {
            return ::testing::AssertionFailure() << "cannot start orvane";
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (ReadFile(Path("serve.out")).find(listening) != std::string::npos) {
                return ::testing::AssertionSuccess();
            }
            int status = 0;
            if (::waitpid(server_, &status, WNOHANG) == server_) {
                server_ = 0;
                return ::testing::AssertionFailure() << "orvane serve ended with " << ExitCodeOf(status) << ":\n"
                                                     << ReadFile(Path("serve.err"));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ::testing::AssertionFailure() << "orvane serve never listened";
    }

    // SIGTERM, as a service manager stops it; its exit code.
    int StopServer()
    {
        ::kill(server_, SIGTERM);
        return WaitServer();
    }
    // Waits without a time limit and without a signal, for servers that end by themselves.
    // Clearing server_ tells TearDown that nothing is left to reap.
    int WaitServer()
    {
        int status = 0;
        ::waitpid(server_, &status, 0);
        server_ = 0;
        return ExitCodeOf(status);
    }
    std::string ServerErr() { return ReadFile(Path("serve.err")); }

    nlohmann::json Info(const std::string& uri)
    {
        const Ran info = Run({"nbdinfo", "--json", uri});
        EXPECT_EQ(info.exitCode, 0) << info.err;
        return nlohmann::json::parse(info.out, nullptr, false)["exports"][0];
    }

    fs::path dir_;
    // Above 0 while there is a child to reap, 0 when there is none, -1 after a failed start.
    pid_t server_ = 0;
};

TEST_F(ServeTest, DiskCopiesBothWaysThroughTheDriver)
{
    ASSERT_TRUE(StartServer({"serve", "--nbd", "-t", "0", "--target", "0=disk:" + Disk().string(),
                             "--socket", Socket()}));
    const auto info = Info(UnixUri());
    EXPECT_EQ(info["export-size"], kDiskBytes);
    EXPECT_EQ(info["is_read_only"], false);
    EXPECT_EQ(info["can_flush"], true);

    // Another seed than the image was made with, so the old contents cannot pass for a finished
    // copy.
    const std::string fresh = Pattern(kDiskBytes, 77);
    WriteFile(Path("in.bin"), fresh);
    const Ran in = Run({"nbdcopy", "--flush", Path("in.bin").string(), UnixUri()});
    ASSERT_EQ(in.exitCode, 0) << in.err;
    // Flushed: the image holds it while the server still runs.
    EXPECT_EQ(ReadFile(Disk()), fresh);

    const Ran out = Run({"nbdcopy", UnixUri(), Path("out.bin").string()});
    ASSERT_EQ(out.exitCode, 0) << out.err;
    EXPECT_EQ(ReadFile(Path("out.bin")), fresh);

    const Ran compare = Run({"qemu-img", "compare", "-f", "raw", "-F", "raw", Path("in.bin").string(), UnixUri()});
    EXPECT_EQ(compare.exitCode, 0) << compare.out << compare.err;
    WriteFile(Path("other.bin"), Pattern(kDiskBytes, 78));
    const Ran differs =
        Run({"qemu-img", "compare", "-f", "raw", "-F", "raw", Path("other.bin").string(), UnixUri()});
    // qemu-img compare exits with 1 for differing contents and with higher codes for errors. This
    // shows that the match above was a real comparison.
    EXPECT_EQ(differs.exitCode, 1) << "qemu-img compare must see a difference:\n" << differs.out;

    EXPECT_EQ(StopServer(), kExitOk) << ServerErr();
}

// Writes that start and end inside blocks keep the bytes around them.
TEST_F(ServeTest, UnalignedPatternWritesReadBackAndSpareTheirNeighbours)
{
    ASSERT_TRUE(StartServer({"serve", "--nbd", "-t", "0", "--target", "0=disk:" + Disk().string(),
                             "--socket", Socket()}));
    struct Write {
        uint64_t offset;
        uint64_t length;
        int pattern;
    };
    const std::vector<Write> writes = {
        {1, 1, 0x11},           // one byte inside the first block
        {1000, 3000, 0xa5},     // across several blocks, both ends inside one
        {511, 2, 0x5a},         // across a block boundary
        {kDiskBytes - 7, 7, 0x3c},  // the last bytes of the device
    };
    // A model of the image: each write is applied here too, and bytes outside the ranges keep
    // their first values.
    std::string expected = ReadFile(Disk());
    for (const auto& w : writes) {
        SCOPED_TRACE(w.offset);
        const std::string range = std::to_string(w.offset) + " " + std::to_string(w.length);
        const std::string pattern = std::to_string(w.pattern);
        // The read checks the pattern in the same session; the whole image is compared once the
        // server has ended.
        const Ran io = Run({"qemu-io", "-f", "raw", UnixUri(), "-c", "write -P " + pattern + " " + range, "-c",
                            "read -P " + pattern + " " + range});
        EXPECT_EQ(io.exitCode, 0) << io.out << io.err;
        EXPECT_EQ(io.out.find("verification failed"), std::string::npos) << io.out;
        expected.replace(w.offset, w.length, std::string(w.length, static_cast<char>(w.pattern)));
    }
    EXPECT_EQ(StopServer(), kExitOk) << ServerErr();
    EXPECT_EQ(ReadFile(Disk()), expected);
}

// What cannot be written says so to the client, and nothing changes.
TEST_F(ServeTest, ReadOnlyExportsRefuseWrites)
{
    struct Case {
        std::string name;
        std::vector<std::string> args;
        uint64_t blockSize;
    };
    const std::vector<Case> cases = {
        {"the CD-ROM, with its 2048-byte blocks", {"-t", "3"}, 2048},
        {"a disk served --read-only", {"-t", "0", "--target", "0=disk:" + Disk().string(), "--read-only"}, 512},
    };
    const std::string before = ReadFile(Disk());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"serve", "--nbd", "--socket", Socket()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Both cases use the same socket path, so each server is stopped at the end of its round
        // before the next one starts.
        ASSERT_TRUE(StartServer(args));
        const auto info = Info(UnixUri());
        EXPECT_EQ(info["is_read_only"], true);
        EXPECT_EQ(info["block_size_minimum"], c.blockSize);
        // A client that opens it for writing is told no; one that writes
        // anyway gets the write refused.
        const Ran io = Run({"qemu-io", "-f", "raw", UnixUri(), "-c", "write -P 1 0 4096"});
        EXPECT_NE(io.exitCode, 0);
        EXPECT_NE((io.out + io.err).find("Permission denied"), std::string::npos) << io.out << io.err;
        // Differs from the image's own pattern, so a write that got through would show in the
        // comparison at the end.
        WriteFile(Path("in.bin"), Pattern(kDiskBytes, 9));
        const Ran copy = Run({"nbdcopy", Path("in.bin").string(), UnixUri()});
        EXPECT_NE(copy.exitCode, 0) << copy.out << copy.err;
        constexpr int64_t kNbdEperm = 1;
        EXPECT_EQ(ErrorOfOneWrite(Socket()), kNbdEperm);
        EXPECT_EQ(StopServer(), kExitOk) << ServerErr();
    }
    EXPECT_EQ(ReadFile(Disk()), before);
}

TEST_F(ServeTest, TcpListensOnLoopbackAndEndsWithTheLastClient)
{
    const std::string port = std::to_string(FreeTcpPort());
    ASSERT_TRUE(StartServer({"--target", "0=disk:" + Disk().string(), "serve", "--nbd", "-t", "0", "--port", port,
                             "--exit-last"}));
    EXPECT_NE(ReadFile(Path("serve.out")).find("nbd://127.0.0.1:" + port), std::string::npos);
    const auto info = Info("nbd://127.0.0.1:" + port);
    EXPECT_EQ(info["export-size"], kDiskBytes);
    // No signal is sent: nbdinfo was the only client, and its leaving must end the server.
    EXPECT_EQ(WaitServer(), kExitOk) << ServerErr();
}

// With a pre-shared key, a client without it is turned away.
TEST_F(ServeTest, TlsWithAPreSharedKeyAdmitsOnlyItsHolders)
{
    WriteFile(Path("keys.psk"), "alice:" + std::string(64, 'c') + "\n");
    fs::permissions(Path("keys.psk"), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(StartServer({"serve", "--nbd", "-t", "3", "--socket", Socket(), "--tls-psk",
                             Path("keys.psk").string()}));
    const Ran holder = Run({"nbdinfo", "nbds+unix://alice@/?socket=" + Socket() +
                                           "&tls-psk-file=" + Path("keys.psk").string()});
    EXPECT_EQ(holder.exitCode, 0) << holder.err;
    EXPECT_NE(holder.out.find("with TLS"), std::string::npos) << holder.out;
    const Ran stranger = Run({"nbdinfo", UnixUri()});
    EXPECT_NE(stranger.exitCode, 0) << stranger.out;
    EXPECT_EQ(StopServer(), kExitOk) << ServerErr();
}

#ifdef ORVANE_SERVE_ISCSI
// A real target behind the bus, served on: its CHAP password reaches the
// plugin without showing on a command line, in a file or in the output.
TEST_F(ServeTest, AnIscsiDeviceIsServedWithItsPasswordKeptOutOfSight)
{
    const std::string secret = "serve-chap-pw1";
    orvane::tools::testing::TgtdTarget tgtd(Disk(), Path("tgtd.log"));
    ASSERT_TRUE(tgtd.Running()) << tgtd.Log();
    ASSERT_TRUE(tgtd.RequireChap("bob", secret)) << tgtd.Log();
    ASSERT_TRUE(StartServer({"serve", "--nbd", "-t", "2", "--target", "2=iscsi:" + tgtd.Url("bob%" + secret),
                             "--socket", Socket()}));

    // nbdkit's command line and the setup file it reads.
    const std::string children = ReadFile("/proc/" + std::to_string(server_) + "/task/" +
                                          std::to_string(server_) + "/children");
    ASSERT_FALSE(children.empty());
    const std::string nbdkit = children.substr(0, children.find(' '));
    std::string command = ReadFile("/proc/" + nbdkit + "/cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    EXPECT_EQ(command.find(secret), std::string::npos) << command;
    const size_t setup = command.find("setup=");
    ASSERT_NE(setup, std::string::npos) << command;
    const std::string setupPath = command.substr(setup + 6, command.find(' ', setup) - setup - 6);
    const std::string setupText = ReadFile(setupPath);
    EXPECT_NE(setupText.find("bob@127.0.0.1"), std::string::npos) << setupText;
    EXPECT_EQ(setupText.find(secret), std::string::npos) << setupText;

    const Ran out = Run({"nbdcopy", UnixUri(), Path("out.bin").string()});
    ASSERT_EQ(out.exitCode, 0) << out.err;
    EXPECT_EQ(ReadFile(Path("out.bin")), ReadFile(Disk()));
    EXPECT_EQ(StopServer(), kExitOk) << ServerErr();
    EXPECT_EQ((ReadFile(Path("serve.out")) + ServerErr()).find(secret), std::string::npos);
}

// The password may stay out of the command line altogether, in the
// variable libiscsi's own tools read: the server's plugin gets it there.
TEST_F(ServeTest, AnIscsiPasswordFromTheEnvironmentReachesThePlugin)
{
    const std::string secret = "serve-chap-env1";
    orvane::tools::testing::TgtdTarget tgtd(Disk(), Path("tgtd.log"));
    ASSERT_TRUE(tgtd.Running()) << tgtd.Log();
    ASSERT_TRUE(tgtd.RequireChap("bob", secret)) << tgtd.Log();
    ::setenv("LIBISCSI_CHAP_PASSWORD", secret.c_str(), 1);
    const bool started = StartServer({"serve", "--nbd", "-t", "2", "--target", "2=iscsi:" + tgtd.Url("bob"),
                                      "--socket", Socket()});
    ::unsetenv("LIBISCSI_CHAP_PASSWORD");
    ASSERT_TRUE(started) << ServerErr();

    const Ran out = Run({"nbdcopy", UnixUri(), Path("out.bin").string()});
    ASSERT_EQ(out.exitCode, 0) << out.err;
    EXPECT_EQ(ReadFile(Path("out.bin")), ReadFile(Disk()));
    EXPECT_EQ(StopServer(), kExitOk) << ServerErr();
}

// A target that goes silent or away under a running server: the request it
// holds fails within the request time-out as an I/O error to the client,
// and once the target answers again the next request logs in anew.
TEST_F(ServeTest, AnIscsiTargetThatGoesSilentOrAwayFailsItsRequestsInTime)
{
    orvane::tools::testing::TgtdTarget tgtd(Disk(), Path("tgtd.log"));
    ASSERT_TRUE(tgtd.Running()) << tgtd.Log();
    ASSERT_TRUE(StartServer({"serve", "--nbd", "-t", "2", "--target", "2=iscsi:" + tgtd.Url(), "--iscsi-timeout",
                             "1", "--iscsi-connect-timeout", "1", "--socket", Socket()}));
    struct Case {
        std::string name;
        std::function<void()> fault;
        std::function<void()> mend;  // null: the target stays gone
    };
    const std::vector<Case> cases = {
        {"held still (SIGSTOP)", [&] { tgtd.Pause(); }, [&] { tgtd.Resume(); }},
        {"crashed", [&] { tgtd.Crash(); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Ran before = Run({"nbdcopy", UnixUri(), Path("out.bin").string()});
        ASSERT_EQ(before.exitCode, 0) << before.err;
        c.fault();
        const Ran failed = Run({"qemu-io", "-f", "raw", UnixUri(), "-c", "read 0 512"});
        EXPECT_NE((failed.out + failed.err).find("Input/output error"), std::string::npos) << failed.out << failed.err;
        if (c.mend) {
            c.mend();
            const Ran again = Run({"nbdcopy", UnixUri(), Path("again.bin").string()});
            EXPECT_EQ(again.exitCode, 0) << again.err;
            EXPECT_EQ(ReadFile(Path("again.bin")), ReadFile(Disk()));
        }
    }
    StopServer();
}
#endif

// A served image is the server's alone: a second serve of it is refused
// rather than each holding its own stale copy.
TEST_F(ServeTest, ASecondServeOfOneImageIsRefused)
{
    const std::string target = "0=disk:" + Disk().string();
    ASSERT_TRUE(StartServer({"serve", "--nbd", "-t", "0", "--target", target, "--socket", Socket()}));
    const Ran second = Run({ORVANE_COMMAND, "serve", "--nbd", "-t", "0", "--target", target, "--socket",
                            Path("second.sock").string()});
    constexpr int kExitFileError = 15;
    EXPECT_EQ(second.exitCode, kExitFileError) << second.err;
    EXPECT_NE(second.err.find("is in use by another program"), std::string::npos) << second.err;
    EXPECT_EQ(StopServer(), kExitOk) << ServerErr();
}

// An image shrunk under a running server: every request past that is an
// error to the client, and the file is never grown back.
TEST_F(ServeTest, AnImageShrunkUnderTheServerFailsItsRequestsAndStaysShrunk)
{
    ASSERT_TRUE(StartServer({"serve", "--nbd", "-t", "0", "--target", "0=disk:" + Disk().string(),
                             "--socket", Socket()}));
    constexpr uintmax_t kShrunk = 256 * 1024;
    fs::resize_file(Disk(), kShrunk);
    const std::vector<std::string> requests = {
        "write -P 7 " + std::to_string(1500 * 512) + " 512",  // past the new end
        "write -P 7 0 512",                                   // inside it
        "read 0 512",
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request);
        const Ran io = Run({"qemu-io", "-f", "raw", UnixUri(), "-c", request});
        EXPECT_NE((io.out + io.err).find("Input/output error"), std::string::npos) << io.out << io.err;
        EXPECT_EQ(fs::file_size(Disk()), kShrunk);
    }
    EXPECT_EQ(ReadFile(Disk()), Pattern(kDiskBytes, 1).substr(0, kShrunk));
    StopServer();
    EXPECT_NE(ServerErr().find("is now 262144 bytes"), std::string::npos) << ServerErr();
}

// What a socket path already holds decides: a socket nobody listens on (a
// server killed with SIGKILL left it) is taken over, and that server's
// private directory is cleaned up; a live server's socket, or any other
// file, is refused and left as it is.
TEST_F(ServeTest, ASocketLeftByAKilledServerIsTakenOverALiveOneRefused)
{
    ASSERT_TRUE(StartServer({"serve", "--nbd", "-t", "3", "--socket", Socket()}));
    // The server's private directory: the one whose owner it is (other
    // servers may run beside this test).
    fs::path killedOnes;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
        if (entry.path().filename().string().rfind("orvane-serve-", 0) == 0 &&
            ReadFile(entry.path() / "owner") == std::to_string(server_) + "\n") {
            killedOnes = entry.path();
        }
    }
    ASSERT_FALSE(killedOnes.empty()) << "no private directory names the server";

    // A live server's socket.
    constexpr int kExitFileError = 15;
    const Ran live = Run({ORVANE_COMMAND, "serve", "--nbd", "-t", "3", "--socket", Socket()});
    EXPECT_EQ(live.exitCode, kExitFileError) << live.err;
    EXPECT_NE(live.err.find("a server is listening on it already"), std::string::npos) << live.err;

    ::kill(server_, SIGKILL);
    WaitServer();
    // nbdkit follows its parent; wait until the socket has nobody behind it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ErrorOfOneWrite(Socket()) != -1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(StartServer({"serve", "--nbd", "-t", "3", "--socket", Socket()})) << "the dead server's socket";
    EXPECT_FALSE(fs::exists(killedOnes)) << killedOnes << " is left behind";
    EXPECT_EQ(Info(UnixUri())["export-size"], 396 * 2048);
    EXPECT_EQ(StopServer(), kExitOk) << ServerErr();

    WriteFile(Path("plain"), "not a socket");
    const Ran plain = Run({ORVANE_COMMAND, "serve", "--nbd", "-t", "3", "--socket", Path("plain").string()});
    EXPECT_EQ(plain.exitCode, kExitFileError) << plain.err;
    EXPECT_NE(plain.err.find("already exists and is not a socket"), std::string::npos) << plain.err;
    EXPECT_EQ(ReadFile(Path("plain")), "not a socket");
}

// A key file others may read is served from, with a warning; one only its
// owner reads, without.
TEST_F(ServeTest, AKeyFileOthersCanReadIsWarnedOf)
{
    WriteFile(Path("keys.psk"), "alice:" + std::string(64, 'c') + "\n");
    for (const auto mode : {fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                            fs::perms::owner_read | fs::perms::owner_write}) {
        fs::permissions(Path("keys.psk"), mode);
        const bool open = (mode & fs::perms::others_read) != fs::perms::none;
        SCOPED_TRACE(open ? "0444" : "0600");
        ASSERT_TRUE(StartServer({"serve", "--nbd", "-t", "3", "--socket", Socket(), "--tls-psk",
                                 Path("keys.psk").string()}));
        EXPECT_EQ(StopServer(), kExitOk) << ServerErr();
        EXPECT_EQ(ServerErr().find("keys.psk is open to others (mode 0444)") != std::string::npos, open)
            << ServerErr();
        EXPECT_EQ(ServerErr().find("warning") != std::string::npos, open) << ServerErr();
    }
}

// A flush the image's file system fails (fsync, from a preloaded file layer
// that fails it on this image) is an error to the client that asked, and
// the server's log says why.
TEST_F(ServeTest, AFailedFlushIsAnErrorToTheClient)
{
    struct Case {
        std::string name;
        std::vector<std::string> client;
    };
    WriteFile(Path("in.bin"), Pattern(kDiskBytes, 5));
    const std::vector<Case> cases = {
        {"nbdcopy --flush", {"nbdcopy", "--flush", Path("in.bin").string(), UnixUri()}},
        {"a FUA write", {"qemu-io", "-f", "raw", UnixUri(), "-c", "write -f -P 7 0 4096"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("LD_PRELOAD", ORVANE_FAILING_FILES, 1);
        ::setenv("ORVANE_TEST_FAIL_FILE", Disk().c_str(), 1);
        ::setenv("ORVANE_TEST_FAIL_FSYNC", std::to_string(EIO).c_str(), 1);
        const auto started = StartServer({"serve", "--nbd", "-t", "0", "--target", "0=disk:" + Disk().string(),
                                          "--socket", Socket()});
        for (const char* name : {"LD_PRELOAD", "ORVANE_TEST_FAIL_FILE", "ORVANE_TEST_FAIL_FSYNC"}) {
            ::unsetenv(name);
        }
        ASSERT_TRUE(started);
        const Ran client = Run(c.client);
        EXPECT_NE(client.exitCode, 0) << client.out << client.err;
        StopServer();
        EXPECT_NE(ServerErr().find("Input/output error (EIO)"), std::string::npos) << ServerErr();
    }
}

// What serve says as it starts listening is what the client then sees: the
// URI, and the read-only state nbdinfo reads, in the text line or in the
// JSON record printed before the document; a port it cannot have is a file
// error, said before anything starts.
TEST_F(ServeTest, ServeSaysWhatItsClientsWillSee)
{
    struct Case {
        std::string name;
        std::vector<std::string> args;
        bool json;
        bool readOnly;
    };
    const std::string disk = "0=disk:" + Disk().string();
    const std::vector<Case> cases = {
        {"a disk", {"-t", "0", "--target", disk}, false, false},
        {"a disk, as JSON", {"-t", "0", "--target", disk}, true, false},
        {"the CD-ROM", {"-t", "3"}, false, true},
        {"the CD-ROM, as JSON", {"-t", "3"}, true, true},
        {"a write-protected disk", {"-t", "0", "--target", disk + ",ro"}, false, true},
        {"a write-protected disk, as JSON", {"-t", "0", "--target", disk + ",ro"}, true, true},
        {"a disk served --read-only", {"-t", "0", "--target", disk, "--read-only"}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"serve", "--nbd", "--socket", Socket()};
        if (c.json) {
            args.insert(args.begin(), "--json");
        }
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_TRUE(StartServer(args));
        const std::string said = ReadFile(Path("serve.out"));
        EXPECT_EQ(Info(UnixUri())["is_read_only"], c.readOnly);
        if (c.json) {
            const auto record = nlohmann::json::parse(said.substr(0, said.find('\n')), nullptr, false);
            ASSERT_TRUE(record.is_object()) << said;
            EXPECT_EQ(record["serving"]["uri"], UnixUri());
            EXPECT_EQ(record["serving"]["read_only"], c.readOnly);
        } else {
            EXPECT_EQ(said, "serving id " + c.args[1] + " lun 0 over NBD at " + UnixUri() +
                                (c.readOnly ? " (read-only)" : "") + "\n");
        }
        EXPECT_EQ(StopServer(), kExitOk) << ServerErr();
        if (c.json) {
            const std::string out = ReadFile(Path("serve.out"));
            const auto doc = nlohmann::json::parse(out.substr(out.find('\n') + 1), nullptr, false);
            ASSERT_TRUE(doc.is_object()) << out;
            EXPECT_EQ(doc["serve"]["read_only"], c.readOnly);
        }
    }
}

// A TCP port another program holds is refused with the documented file
// error, before nbdkit starts.
TEST_F(ServeTest, ATcpPortInUseIsAFileError)
{
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "as JSON" : "as text");
        std::vector<std::string> args = {ORVANE_COMMAND, "serve", "--nbd", "-t", "3", "--port", port};
        if (json) {
            args.insert(args.begin() + 1, "--json");
        }
        const Ran refused = Run(args);
        constexpr int kExitFileError = 15;
        EXPECT_EQ(refused.exitCode, kExitFileError) << refused.err;
        EXPECT_NE(refused.err.find("TCP port " + port + " on 127.0.0.1 is in use by another program"),
                  std::string::npos)
            << refused.err;
        if (json) {
            EXPECT_EQ(nlohmann::json::parse(refused.out)["exit_code"], kExitFileError);
        } else {
            EXPECT_EQ(refused.out, "");
        }
    }
    ::close(holder);
}

TEST_F(ServeTest, AbsentDeviceEndsWithItsExitCode)
{
    // Spawned directly, because StartServer treats an end before listening as a failure and uses
    // up the exit status this test is after.
    server_ = Spawn({ORVANE_COMMAND, "serve", "--nbd", "-t", "1", "--socket", Socket()}, Path("serve.out"),
                    Path("serve.err"));
    EXPECT_EQ(WaitServer(), kExitDeviceNotPresent) << ServerErr();
    EXPECT_NE(ServerErr().find("no device at id 1"), std::string::npos) << ServerErr();
}

}  // namespace
}  // namespace orvane::nbd::testing
