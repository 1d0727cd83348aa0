// One machine for many commands: script lines that depend on what the line
// before left in a device, where the machine flags may stand, and the
// outcome of each line.
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "tests/tools/cli_runner.h"

namespace orvane::tools::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitInvalidOpcode = 9;
constexpr int kExitDeviceNotPresent = 43;

class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               ("orvane-script-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path Path(const std::string& name) const { return dir_ / name; }

    CliRun RunScript(const std::string& text, std::vector<std::string> args = {"script"})
    {
        WriteFile(Path("lines"), text);
        const CliRun run = RunCli(args, Path("lines"));
        EXPECT_EQ(run.signal, 0) << "the command died by a signal";
        return run;
    }

    fs::path dir_;
};

// WRITE BUFFER then READ BUFFER only agree when both run on one machine: a
// fresh power-on would read back an empty buffer.
TEST_F(ScriptTest, ReadBufferReturnsWhatTheLineBeforeWrote)
{
    const std::string odd = "seven!!";  // 7 bytes: no block, no word
    WriteFile(Path("odd.bin"), odd);
    const std::string script =
        "# a buffer written, then read back\n"
        "raw -t 0 --out " + Path("odd.bin").string() + " 3b 02 00 00 00 00 00 00 07 00\n"
        "\n"
        "raw -t 0 --in 7 --outfile " + Path("back.bin").string() + " 3c 02 00 00 00 00 00 00 07 00  # back\n"
        "inquiry -t 0\n";
    const CliRun run = RunScript(script);
    EXPECT_EQ(run.exitCode, kExitOk) << run.out << run.err;
    EXPECT_EQ(ReadFile(Path("back.bin")), odd);
    for (const char* line : {"line 2: ok", "line 4: ok", "line 5: ok", "ORVANE"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    }
    // One power-on: the start-up UNIT ATTENTION is met by the first line alone.
    const size_t first = run.out.find("POWER ON, RESET");
    ASSERT_NE(first, std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("POWER ON, RESET", first + 1), std::string::npos) << run.out;
}

TEST_F(ScriptTest, FirstFailingLineEndsTheRunAndGivesTheExitCode)
{
    const std::string script =
        "inquiry -t 0\n"
        "raw -t 0 02 00 00 00 00 00\n"
        "inquiry -t 1\n"
        "capacity -t 3\n";
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases = {
        {"stops at the first failure", {"script"}, kExitInvalidOpcode,
         {"line 1: ok", "line 2: failed, exit 9"}, {"line 3", "line 4"}},
        {"keeps going, first failure's code", {"script", "--keep-going"}, kExitInvalidOpcode,
         {"line 2: failed, exit 9", "line 3: failed, exit 43", "line 4: ok"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = RunScript(script, c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        for (const auto& text : c.present) {
            EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
        }
        for (const auto& text : c.absent) {
            EXPECT_EQ(run.out.find(text), std::string::npos) << text << "\n" << run.out;
        }
        EXPECT_NE(run.err.find("orvane script: line 2 (raw -t 0 02 00 00 00 00 00) failed"), std::string::npos)
            << run.err;
    }
}

TEST_F(ScriptTest, LinesThatCannotRunAreUsageErrors)
{
    static constexpr char kWithNul[] = "inquiry -t 0 \x1b[2J \0 x\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"raw --target 1=scanner -t 1 00 00 00 00 00 00\n", "--target goes to script itself"},
        {"frobnicate\n", "unknown verb 'frobnicate'"},
        {"raw -t 0 'unclosed\n", "no closing '"},
        // Each verb with a machine of its own, refused by its own name
        // (never by the verb it would have run) and with the reason.
        {"bench\n", "orvane bench: bench cannot run inside a script: it builds a machine of its own for each link "
                    "mode"},
        {"serve --nbd -t 0 --socket s\n", "orvane serve: serve cannot run inside a script: it builds the machine it "
                                          "serves inside nbdkit"},
        {"script other\n", "orvane script: script cannot run inside a script: it powers on a machine of its own"},
        {"soak\n", "orvane soak: soak cannot run inside a script: it builds a machine with a disk of its own"},
        {"trace scan\n", "orvane trace: trace cannot run inside a script: it traces a machine it powers on"},
        {"trace --level bus inquiry -t 0\n", "orvane trace: trace cannot run inside a script"},
        // Control bytes reach the terminal escaped, and a NUL cuts no
        // message short.
        {"inq\x01uiry -t 0\n", "orvane script: unknown verb 'inq\\x01uiry'"},
        {std::string(kWithNul, sizeof kWithNul - 1),
         "line 1 (inquiry -t 0 \\x1b[2J \\x00 x) failed: The following argument"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        const CliRun run = RunScript(text);
        EXPECT_EQ(run.exitCode, kExitUsage) << run.out << run.err;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
}

// A line's output file must not destroy what the run is using: the
// script's own file or an image of the script's machine (the machine flags
// are the script's, not the line's).
TEST_F(ScriptTest, AnOutputFileThatTheRunReadsIsRefused)
{
    const std::string image(64 * 512, 'i');
    WriteFile(Path("disk.img"), image);
    const std::string script = "read -t 0 --lba 0 --count 1 -o " + Path("lines").string() + "\n" +
                               "copy -t 0 -o " + Path("disk.img").string() + "\n" +
                               "raw -t 0 --in 512 --outfile " + Path("disk.img").string() +
                               " 28 00 00 00 00 00 00 00 01 00\n";
    WriteFile(Path("lines"), script);
    const CliRun run = RunCli({"script", "-k", "--target", "0=disk:" + Path("disk.img").string(),
                               Path("lines").string()});
    EXPECT_EQ(run.exitCode, kExitUsage) << run.out << run.err;
    for (const char* line : {"line 1: failed, exit 1", "line 2: failed, exit 1", "line 3: failed, exit 1"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out << run.err;
    }
    EXPECT_NE(run.err.find("is the script being run"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("is the image of a device on this machine"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(Path("lines")), script);
    EXPECT_EQ(ReadFile(Path("disk.img")), image);
}

// A line past the limit ends the run as soon as the limit is reached, -k or
// not: an input with no line ends (/dev/zero) is never gathered into memory.
TEST_F(ScriptTest, ALineTooLongEndsTheRunWhereTheLimitIs)
{
    WriteFile(Path("long"), std::string(200 * 1024, 'x') + "\ninquiry -t 0\n");
    for (const std::string& file : {Path("long").string(), std::string("/dev/zero")}) {
        SCOPED_TRACE(file);
        const CliRun run = RunCli({"script", "-k", file});
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitCode, kExitUsage) << run.err.substr(0, 500);
        EXPECT_NE(run.err.find("a line of more than 65536 bytes"), std::string::npos) << run.err.substr(0, 500);
        EXPECT_EQ(run.out.find("line 2"), std::string::npos) << run.out;
        EXPECT_LT(run.err.size(), 4096u) << "the line is not repeated whole";
    }
}

TEST_F(ScriptTest, JsonScriptHasOneRecordPerLine)
{
    const CliRun run = RunScript("inquiry -t 3\n# nothing\nraw -t 1 00 00 00 00 00 00\n",
                                 {"--json", "script", "-k"});
    EXPECT_EQ(run.exitCode, kExitDeviceNotPresent) << run.err;
    const auto doc = nlohmann::json::parse(run.out);
    EXPECT_EQ(doc["verb"], "script");
    EXPECT_EQ(doc["exit_code"], kExitDeviceNotPresent);
    ASSERT_EQ(doc["lines"].size(), 2u);
    EXPECT_EQ(doc["lines"][0]["line"], 1);
    EXPECT_EQ(doc["lines"][0]["result"]["inquiry"]["product"], "SIM CD-ROM");
    EXPECT_EQ(doc["lines"][1]["line"], 3);
    EXPECT_EQ(doc["lines"][1]["exit_code"], kExitDeviceNotPresent);
    EXPECT_TRUE(doc["lines"][1]["result"]["outcome"]["scsi_status"].is_null());
}

// The machine flags before the verb, after it, after a traced verb, and a
// repeated one followed by the CDB's own words.
TEST_F(ScriptTest, MachineFlagsStandBeforeOrAfterTheVerb)
{
    const std::vector<std::vector<std::string>> asks = {
        {"--port", "0x278=ps2,adapter", "scan"},
        {"scan", "--port", "0x278=ps2,adapter"},
        {"--port", "0x378=epp", "trace", "--level", "bus", "scan", "--port", "0x278=ps2,adapter"},
    };
    for (const auto& ask : asks) {
        SCOPED_TRACE(ask.front() + " " + ask[1] + " " + ask[2]);
        const CliRun run = RunCli(ask);
        EXPECT_EQ(run.exitCode, kExitOk) << run.err;
        EXPECT_NE(run.out.find("adapter at 0x278: link mode byte"), std::string::npos) << run.out;
    }
    const CliRun raw = RunCli({"raw", "-t", "1", "--target", "1=scanner", "--target", "2=none", "--in", "36",
                               "12", "00", "00", "00", "24", "00"});
    EXPECT_EQ(raw.exitCode, kExitOk) << raw.err;
    EXPECT_NE(raw.out.find("SIM SCANNER"), std::string::npos) << raw.out;
}

#ifdef ORVANE_LINE_EDITING
constexpr bool kLineEditing = true;
#else
constexpr bool kLineEditing = false;
#endif

// The line editor has the terminal once it has turned off the line
// discipline's own editing: a key typed before that (a fast typist, a
// loaded machine) is the discipline's, which takes ^D as end of file and
// leaves the editor waiting. A build without the editor never turns it off.
bool EditorHasTheTerminal(int terminal)
{
    termios modes{};
    return !kLineEditing || (::tcgetattr(terminal, &modes) == 0 && (modes.c_lflag & ICANON) == 0);
}

// Typed at a terminal (pasted in one go), the lines run as they do from a
// file, each after a prompt, and ^D at the start of a line ends the
// session. The ^D comes once its prompt is there and the line editor has
// the terminal, and again while nothing happens.
TEST_F(ScriptTest, OnATerminalEachLineIsPromptedForAndRun)
{
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl(ORVANE_COMMAND, ORVANE_COMMAND, "script", "-", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const std::string typed = "raw -t 0 00 00 00 00 00 00\nraw -t 0 --in 36 12 00 00 00 24 00\n";
    ASSERT_EQ(::write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    // Read until the command closes the terminal; a command that waits for
    // more input than it was given is ended after a generous bound.
    std::string seen;
    bool closed = false;
    bool ended = false;
    for (int quietSeconds = 0; quietSeconds < 60 && !closed;) {
        if (!ended && seen.find("line 2: ok\r\norvane> ") != std::string::npos && EditorHasTheTerminal(terminal)) {
            ASSERT_EQ(::write(terminal, "\x04", 1), 1);
            ended = true;
        }
        pollfd ready{.fd = terminal, .events = POLLIN, .revents = 0};
        if (::poll(&ready, 1, 1000) == 0) {
            ++quietSeconds;
            if (ended && EditorHasTheTerminal(terminal)) {
                ASSERT_EQ(::write(terminal, "\x04", 1), 1);
            }
            continue;
        }
        char chunk[4096];
        const ssize_t got = ::read(terminal, chunk, sizeof chunk);
        if (got <= 0) {
            closed = true;  // EIO: the command has closed its side on the way out
        } else {
            seen.append(chunk, static_cast<size_t>(got));
        }
    }
    int status = 0;
    if (!closed) {
        ::kill(pid, SIGKILL);
    }
    ::waitpid(pid, &status, 0);
    ::close(terminal);
    ASSERT_TRUE(closed) << "the command did not end at ^D:\n" << seen;
    ASSERT_TRUE(WIFEXITED(status)) << seen;
    EXPECT_EQ(WEXITSTATUS(status), kExitOk) << seen;
    size_t prompts = 0;
    for (size_t at = seen.find("orvane> "); at != std::string::npos; at = seen.find("orvane> ", at + 1)) {
        ++prompts;
    }
    EXPECT_EQ(prompts, 3u) << "one before each line and one before ^D:\n" << seen;
    EXPECT_NE(seen.find("line 1: ok"), std::string::npos) << seen;
    EXPECT_NE(seen.find("line 2: ok"), std::string::npos) << seen;
}

// What a terminal shows a session typed at it, and how the session ended.
struct Session {
    std::string seen;
    int exitCode = -1;  // -1: it did not end at ^D (or died by a signal)
};

// Types each of `keys` at orvane script on a pseudo-terminal, each once the
// prompt before it is there, then ^D (again while nothing happens, as the
// test above says why). A command that stops answering is ended after a
// generous bound.
Session TypeAtTerminal(const std::vector<std::string>& keys)
{
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::execl(ORVANE_COMMAND, ORVANE_COMMAND, "script", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    Session session;
    if (pid < 0) {
        return session;
    }
    std::vector<std::string> typed = keys;
    typed.push_back("\x04");
    size_t next = 0;
    bool closed = false;
    for (int quietSeconds = 0; quietSeconds < 60 && !closed;) {
        size_t prompts = 0;
        for (size_t at = session.seen.find("orvane> "); at != std::string::npos;
             at = session.seen.find("orvane> ", at + 1)) {
            ++prompts;
        }
        if (next < typed.size() && prompts > next && EditorHasTheTerminal(terminal)) {
            if (::write(terminal, typed[next].data(), typed[next].size()) != static_cast<ssize_t>(typed[next].size())) {
                break;
            }
            ++next;
        }
        pollfd ready{.fd = terminal, .events = POLLIN, .revents = 0};
        if (::poll(&ready, 1, 1000) == 0) {
            ++quietSeconds;
            if (next == typed.size() && EditorHasTheTerminal(terminal) && ::write(terminal, "\x04", 1) != 1) {
                break;
            }
            continue;
        }
        char chunk[4096];
        const ssize_t got = ::read(terminal, chunk, sizeof chunk);
        if (got <= 0) {
            closed = true;  // EIO: the command has closed its side on the way out
        } else {
            session.seen.append(chunk, static_cast<size_t>(got));
        }
    }
    int status = 0;
    if (!closed) {
        ::kill(pid, SIGKILL);
    }
    ::waitpid(pid, &status, 0);
    ::close(terminal);
    if (closed && WIFEXITED(status)) {
        session.exitCode = WEXITSTATUS(status);
    }
    return session;
}

// At a prompt the session is a shell's: a failing line is reported and the
// next prompt follows on the same machine (what a line left in the disk's
// buffer is there after it); lines are edited and recalled with the keys a
// shell has; the session ends at ^D with the first failure's exit code.
TEST_F(ScriptTest, AtAPromptTheSessionGoesOnWithLineEditingAndHistory)
{
    WriteFile(Path("seven.bin"), "SEVEN!!");
    const std::string writeBuffer =
        "raw -t 0 -s 7 -i " + Path("seven.bin").string() + " 3b 02 00 00 00 00 00 00 07 00\r";
    const std::string readBuffer = "raw -t 0 -r 7 3c 02 00 00 00 00 00 00 07 00\r";
    const std::string up = "\x1b[A";
    struct Case {
        std::string name;
        std::vector<std::string> keys;
        int exitCode;
        std::vector<std::string> seen;    // each on the terminal
        std::vector<std::string> unseen;  // none of these
        bool editing = false;             // needs the line editor's keys
    };
    const std::vector<Case> cases = {
        {"a typo, then a command", {"inqiury -t 0\r", "inquiry -t 0\r"}, kExitUsage,
         {"unknown verb 'inqiury'", "line 1: failed, exit 1", "line 2: ok", "Vendor identification: ORVANE"}, {}},
        {"a failing command between a write and its read-back",
         {writeBuffer, "raw -t 0 02 00 00 00 00 00\r", readBuffer}, kExitInvalidOpcode,
         {"line 1: ok", "line 2: failed, exit 9", "line 3: ok", "53 45 56 45 4e 21 21"}, {}},
        {"Up recalls the line before", {"raw -t 0 00 00 00 00 00 00\r", up + "\r"}, kExitOk,
         {"line 1: ok", "line 2: ok"}, {"unknown verb", "failed"}, true},
        {"a word mended in place", {"nquiry -t 0" + std::string(11, '\x02') + "i\r"}, kExitOk,
         {"line 1: ok", "Vendor identification: ORVANE"}, {"failed"}, true},
        {"an empty session", {}, kExitOk, {}, {"line 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A build without the line editor (no libedit for its architecture)
        // reads lines as the terminal gives them: no keys of its own.
        if (c.editing && !kLineEditing) continue;
        const Session session = TypeAtTerminal(c.keys);
        EXPECT_EQ(session.exitCode, c.exitCode) << session.seen;
        size_t prompts = 0;
        for (size_t at = session.seen.find("orvane> "); at != std::string::npos;
             at = session.seen.find("orvane> ", at + 1)) {
            ++prompts;
        }
        EXPECT_EQ(prompts, c.keys.size() + 1) << "a prompt for each line and one for ^D:\n" << session.seen;
        for (const auto& text : c.seen) {
            EXPECT_NE(session.seen.find(text), std::string::npos) << text << " is not on the terminal:\n"
                                                                  << session.seen;
        }
        for (const auto& text : c.unseen) {
            EXPECT_EQ(session.seen.find(text), std::string::npos) << text << " is on the terminal:\n" << session.seen;
        }
    }
}

}  // namespace
}  // namespace orvane::tools::testing
