#include "tools/verbs/serve.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <string_view>
#include <cstring>
#include <iostream>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/devices/iscsi_url.h"
#include "tools/run_context.h"
#include "tools/serve_setup.h"
#include "tools/verbs/device_address_flags.h"
#include "tools/verbs/flag_set.h"

extern char** environ;

namespace orvane::tools {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNbdkit = "nbdkit";
constexpr int kPollMs = 50;

bool Loopback(const std::string& address) {
    return address == "127.0.0.1" || address == "::1" || address == "localhost" ||
           address.rfind("127.", 0) == 0;
}

std::string Uri(const ServeFlags& flags) {
    if (flags.socket) {
        return fmt::format("nbd{}+unix:///?socket={}", flags.tlsPsk ? "s" : "",
                           fs::absolute(*flags.socket).string());
    }
    const bool v6 = flags.listen.find(':') != std::string::npos;
    return fmt::format("nbd{}://{}{}{}:{}", flags.tlsPsk ? "s" : "", v6 ? "[" : "", flags.listen,
                       v6 ? "]" : "", *flags.tcpPort);
}

constexpr const char* kPrivatePrefix = "orvane-serve-";
constexpr const char* kOwnerFile = "owner";

// The private directories of servers that ended without cleaning up (killed
// with SIGKILL): this user's own, naming an owner that no longer runs.
// Anything else (another user's, a live server's, a symlink) stays.
void RemoveDeadServersDirectories() {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), error)) {
        const std::string name = entry.path().filename().string();
        struct stat st {};
        if (name.rfind(kPrivatePrefix, 0) != 0 || ::lstat(entry.path().c_str(), &st) != 0 ||
            !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
            continue;
        }
        std::ifstream owner(entry.path() / kOwnerFile);
        long pid = 0;
        if (!(owner >> pid) || pid <= 0) {
            continue;
        }
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
    }
}

// A directory only this user can enter, for the setup (which may hold an
// iSCSI password), the report and nbdkit's pid file; gone when the run ends,
// or, when the run is killed, at the start of the next serve (its owner file
// names this process).
class PrivateDirectory {
public:
    PrivateDirectory() {
        RemoveDeadServersDirectories();
        std::string pattern =
            (fs::temp_directory_path() / (std::string(kPrivatePrefix) + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw ToolError(ExitCode::FileError,
                            fmt::format("cannot make a directory in {}: {}",
                                        fs::temp_directory_path().string(), std::strerror(errno)));
        }
        path_ = pattern;
        std::ofstream(path_ / kOwnerFile) << ::getpid() << '\n';
    }
    ~PrivateDirectory() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    fs::path operator/(const char* name) const { return path_ / name; }

private:
    fs::path path_;
};

void WritePrivateFile(const fs::path& path, const std::string& text) {
    const mode_t old = ::umask(077);
    std::ofstream file(path, std::ios::trunc);
    ::umask(old);
    file << text;
    file.close();
    if (!file) {
        throw ToolError(ExitCode::FileError, fmt::format("{}: cannot write", path.string()));
    }
}

std::vector<std::string> NbdkitArguments(const ServeFlags& flags, const PrivateDirectory& dir) {
    // --exit-with-parent: nbdkit never outlives this process, however it ends.
    std::vector<std::string> args = {kNbdkit, "--foreground", "--exit-with-parent",
                                     "--pidfile=" + (dir / "pid").string()};
    if (flags.exitLast) {
        args.push_back("--filter=exitlast");
    }
    if (flags.readOnly) {
        args.push_back("--readonly");
    }
    if (flags.socket) {
        args.push_back("--unix=" + *flags.socket);
    } else {
        args.push_back("--ipaddr=" + flags.listen);
        args.push_back("--port=" + std::to_string(*flags.tcpPort));
    }
    if (flags.tlsPsk) {
        args.push_back("--tls=require");
        args.push_back("--tls-psk=" + *flags.tlsPsk);
    }
    args.push_back(ORVANE_NBDKIT_PLUGIN);
    args.push_back("setup=" + (dir / "setup.json").string());
    return args;
}

// nbdkit runs with the signals this process holds back for itself.
pid_t StartNbdkit(std::vector<std::string> args, const std::string& chapPassword) {
    // The CHAP password reaches the plugin in its environment, never in a
    // file or on a command line.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string_view(*entry).rfind(std::string(sim::kChapPasswordVariable) + "=", 0) != 0) {
            environment.emplace_back(*entry);
        }
    }
    if (!chapPassword.empty()) {
        environment.push_back(std::string(sim::kChapPasswordVariable) + "=" + chapPassword);
    }
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, kNbdkit, nullptr, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        throw ToolError(ExitCode::FileError,
                        fmt::format("cannot start nbdkit: {}", std::strerror(failed)));
    }
    return pid;
}

// Waits for nbdkit to end, telling it to stop on SIGINT, SIGTERM or SIGHUP;
// once its pid file is there it listens, and `listening` is called.
int WaitForNbdkit(pid_t pid, const fs::path& pidFile, const std::function<void()>& listening) {
    sigset_t waited;
    sigemptyset(&waited);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
        sigaddset(&waited, signal);
    }
    bool announced = false;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return status;
        }
        if (!announced && fs::exists(pidFile)) {
            announced = true;
            listening();
        }
        const timespec poll = {0, kPollMs * 1'000'000L};
        const int signal = ::sigtimedwait(&waited, nullptr, &poll);
        if (signal == SIGINT || signal == SIGTERM || signal == SIGHUP) {
            ::kill(pid, SIGTERM);
        }
    }
}

// Holds back the stop signals while nbdkit runs, so that they reach the
// loop above instead of ending this process with nbdkit left behind.
class HeldSignals {
public:
    HeldSignals() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
            sigaddset(&held, signal);
        }
        ::sigprocmask(SIG_BLOCK, &held, &old_);
    }
    ~HeldSignals() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

// A socket left by a server that was killed is taken over; one a server
// still listens on, or anything that is not a socket, is refused.
void TakeOverSocket(const std::string& path) {
    const fs::file_status status = fs::symlink_status(path);
    if (!fs::exists(status)) {
        return;
    }
    if (!fs::is_socket(status)) {
        throw ToolError(ExitCode::FileError,
                        fmt::format("{}: already exists and is not a socket", path));
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        throw ToolError(ExitCode::Usage, fmt::format("{}: a socket path is at most {} bytes", path,
                                                     sizeof address.sun_path - 1));
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool listening =
        probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const int why = errno;
    if (probe >= 0) {
        ::close(probe);
    }
    if (listening) {
        throw ToolError(ExitCode::FileError,
                        fmt::format("{}: a server is listening on it already", path));
    }
    if (why != ECONNREFUSED) {
        throw ToolError(ExitCode::FileError,
                        fmt::format("{}: already exists: {}", path, std::strerror(why)));
    }
    std::error_code error;
    fs::remove(path, error);
    if (error) {
        throw ToolError(
            ExitCode::FileError,
            fmt::format("{}: cannot remove the dead server's socket: {}", path, error.message()));
    }
}

// A pre-shared key file others can read gives the key away; nbdkit takes
// it all the same, so the user is told, as ssh tells of a private key.
void WarnOfReadableKeys(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        std::cerr << fmt::format(
            "orvane serve: warning: {} is open to others (mode {:04o}); its keys are "
            "no secret: chmod 600 {}\n",
            path, st.st_mode & 07777, path);
    }
}

// A TCP port another program listens on (or has bound) is refused before
// nbdkit starts, with the reason the system gives; nbdkit binds it the
// same way, with SO_REUSEADDR, so what binds here binds there.
void RequireFreeTcpPort(const std::string& address, uint32_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int failed = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found);
        failed != 0) {
        throw ToolError(ExitCode::Usage,
                        fmt::format("--listen {}: {}", address, ::gai_strerror(failed)));
    }
    int why = 0;
    for (const addrinfo* at = found; at != nullptr && why == 0; at = at->ai_next) {
        const int probe = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (probe < 0) {
            continue;
        }
        const int on = 1;
        ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (at->ai_family == AF_INET6) {
            ::setsockopt(probe, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        }
        if (::bind(probe, at->ai_addr, at->ai_addrlen) != 0) {
            why = errno;
        }
        ::close(probe);
    }
    ::freeaddrinfo(found);
    if (why == EADDRINUSE) {
        throw ToolError(ExitCode::FileError,
                        fmt::format("TCP port {} on {} is in use by another program: choose "
                                    "another --port",
                                    port, address));
    }
    if (why != 0) {
        throw ToolError(ExitCode::FileError, fmt::format("cannot listen on TCP port {} on {}: {}",
                                                         port, address, std::strerror(why)));
    }
}

nlohmann::json ServingJson(const ServeFlags& flags, const std::string& uri, bool readOnly) {
    return {{"uri", uri},
            {"id", flags.address.id},
            {"lun", flags.address.lun},
            {"read_only", readOnly}};
}

// What is wrong with a TCP port as typed (nothing: empty); a parallel
// port given here (the machine's --port, which shares the name) is told
// where it goes.
std::string TcpPortProblem(const std::string& text) {
    const bool number =
        !text.empty() && text.size() <= 5 &&
        std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
    if (number && std::stoul(text) >= 1 && std::stoul(text) <= 65535) {
        return {};
    }
    if (text.find('=') != std::string::npos) {
        return fmt::format("{} is a parallel port: after serve, --port is the TCP port to listen "
                           "on; the machine's "
                           "--port goes before the verb (orvane --port {} serve ...)",
                           text, text);
    }
    return fmt::format(
        "{} is no TCP port: after serve, --port is the TCP port to listen on, 1 to 65535 (the "
        "machine's --port goes before the verb)",
        text);
}

}  // namespace

void AddServeFlags(FlagSet& verb, ServeFlags& flags) {
    AddDeviceFlags(verb, flags.address, /*withLun=*/true);
    verb.Switch("--nbd", flags.nbd, "Serve over NBD (nbdkit's protocol)").Required();
    Flag socket =
        verb.Option("--socket", flags.socket, "Listen on this Unix socket").TypeName("PATH");
    // The parallel port of the machine goes before the verb here: after
    // serve, --port is the TCP port.
    Flag port = verb.Option("--port", flags.tcpPort,
                            "Listen on this TCP port (the machine's --port goes before the verb)")
                    .TypeName("N")
                    .Check(TcpPortProblem);
    socket.Excludes(port);
    verb.Option("--listen", flags.listen, "The address the TCP port listens on (default 127.0.0.1)")
        .TypeName("ADDR")
        .Needs(port);
    verb.Switch("--read-only", flags.readOnly, "Serve without writes");
    verb.Option("--tls-psk", flags.tlsPsk,
                "Require TLS with the pre-shared keys in FILE (nbdkit's format)")
        .TypeName("FILE");
    verb.Switch("--exit-last", flags.exitLast, "Stop when the last client leaves");
}

void RunServe(const ServeFlags& flags, RunContext& run) {
    // The server's machine runs in nbdkit's plugin, which links the hosted
    // build: a shipped image given here would never be the one answering.
    if (run.Flags().driver) {
        throw ToolError(ExitCode::Usage,
                        fmt::format("serve runs the hosted build of the driver; --driver {} "
                                    "cannot be served (scan, read and copy run it)",
                                    *run.Flags().driver));
    }
    if (std::string_view(ORVANE_NBDKIT_PLUGIN).empty()) {
        throw ToolError(ExitCode::Usage,
                        "this build of orvane has no nbdkit plugin (`make run` builds the command "
                        "alone): `make host` builds it, with nbdkit's packages");
    }
    if (!flags.nbd) {
        throw ToolError(ExitCode::Usage, "say how to serve: --nbd");
    }
    if (flags.socket.has_value() == flags.tcpPort.has_value()) {
        throw ToolError(ExitCode::Usage, "give one of --socket PATH and --port N");
    }
    if (flags.tlsPsk && !fs::is_regular_file(*flags.tlsPsk)) {
        throw ToolError(ExitCode::FileError, fmt::format("{}: no such key file", *flags.tlsPsk));
    }
    if (flags.tlsPsk) {
        WarnOfReadableKeys(*flags.tlsPsk);
    }
    // Every flag is checked here, before nbdkit starts.
    BuildMachineConfig(run.Flags().machine);
    RefuseMachineFlagsWithHardware(run.Flags().machine);
    if (run.Flags().machine.hardware) {
        ParseHardwareFlag(*run.Flags().machine.hardware);
        std::cerr << RealPortWarning("serve", *run.Flags().machine.hardware) << '\n';
    }
    if (flags.tcpPort && !Loopback(flags.listen) && !flags.tlsPsk) {
        std::cerr << fmt::format(
            "orvane serve: warning: {} is reachable beyond this machine without TLS "
            "(--tls-psk FILE)\n",
            flags.listen);
    }

    PrivateDirectory dir;
    nbd::ServeSetup setup;
    setup.machine = run.Flags().machine;
    std::string chapPassword;
    for (auto& target : setup.machine.targets) {
        const sim::UrlAndPassword split = sim::SplitPassword(target);
        if (split.password.empty()) {
            continue;
        }
        if (!chapPassword.empty() && chapPassword != split.password) {
            throw ToolError(ExitCode::Usage,
                            "serve takes one CHAP password for all its iSCSI targets");
        }
        chapPassword = split.password;
        target = split.url;
    }
    // A password none of the URLs carries may come as libiscsi's own tools
    // take it: the plugin gets it the same way, in its environment.
    if (const char* inherited = std::getenv(sim::kChapPasswordVariable);
        chapPassword.empty() && inherited) {
        chapPassword = inherited;
    }
    setup.address = flags.address;
    setup.readOnly = flags.readOnly;
    setup.reportPath = (dir / "report.json").string();
    setup.readyPath = (dir / "ready.json").string();
    WritePrivateFile(dir / "setup.json", nbd::SetupToJson(setup).dump());

    if (flags.socket) {
        TakeOverSocket(*flags.socket);
    } else {
        RequireFreeTcpPort(flags.listen, *flags.tcpPort);
    }
    const std::string uri = Uri(flags);
    int status = 0;
    // What the clients see: the plugin says it once the device is ready.
    std::optional<nlohmann::json> ready;
    {
        HeldSignals held;
        const pid_t pid = StartNbdkit(NbdkitArguments(flags, dir), chapPassword);
        status = WaitForNbdkit(pid, dir / "pid", [&] {
            std::ifstream readyFile(dir / "ready.json");
            const nlohmann::json said = nlohmann::json::parse(readyFile, nullptr, false);
            ready = said.is_object() ? said : nlohmann::json::object();
            const bool readOnly = ready->value("read_only", flags.readOnly);
            // Printed as soon as nbdkit listens, so that a script can wait
            // for the line (or the record) and then connect.
            if (run.Out().Json()) {
                std::cout << nlohmann::json{{"serving", ServingJson(flags, uri, readOnly)}}.dump()
                          << std::endl;
            } else {
                run.Out().Text() << fmt::format("serving id {} lun {} over NBD at {}{}\n",
                                                flags.address.id, flags.address.lun, uri,
                                                readOnly ? " (read-only)" : "")
                                 << std::flush;
            }
        });
    }

    // nbdkit leaves its socket behind; the next serve on that path needs it gone.
    if (flags.socket && fs::is_socket(fs::symlink_status(*flags.socket))) {
        std::error_code ignored;
        fs::remove(*flags.socket, ignored);
    }
    nlohmann::json report;
    std::ifstream reportFile(dir / "report.json");
    if (reportFile) {
        report = nlohmann::json::parse(reportFile, nullptr, false);
    }
    if (run.Out().Json()) {
        run.Out().Doc()["serve"] = ServingJson(
            flags, uri, ready ? ready->value("read_only", flags.readOnly) : flags.readOnly);
    }
    if (report.is_object() && report.contains("exit_code")) {
        throw ToolError(static_cast<ExitCode>(report["exit_code"].get<int>()),
                        report.value("error", ""));
    }
    if (report.is_object() && !report["violation_lines"].empty()) {
        std::string lines;
        for (const auto& line : report["violation_lines"]) {
            lines += "\n  " + line.get<std::string>();
        }
        throw ToolError(ExitCode::Violation, "the served machine broke its rules:" + lines);
    }
    if (!ready && WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        // nbdkit refused to start serving (an address it cannot bind, a key
        // file it cannot use) and has said why on stderr.
        throw ToolError(
            ExitCode::FileError,
            fmt::format("nbdkit could not start serving at {} (its reason is above)", uri));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !report.is_object()) {
        throw ToolError(ExitCode::Internal,
                        WIFEXITED(status)
                            ? fmt::format("nbdkit ended with exit status {}", WEXITSTATUS(status))
                            : fmt::format("nbdkit ended by signal {}", WTERMSIG(status)));
    }
}

}  // namespace orvane::tools
