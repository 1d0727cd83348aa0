#include "tools/command_line.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "tools/exit_code_table.h"
#include "tools/machine_flags.h"
#include "tools/run_context.h"
#include "tools/verbs/flag_set.h"
#include "tools/verbs/verb_table.h"
#include "tools/version.h"

namespace orvane::tools {
namespace {

// An 8-bit ISA cycle is about a microsecond, and no PC reaches its
// parallel port faster than the half microsecond of an LPC I/O cycle: the
// targets' reaction times are set for ports of that speed, and a shorter
// cycle only makes the link outrun them. A millisecond per access is
// already far beyond any bus a port sat on.
constexpr uint32_t kShortestIoCycleNs = 500;
constexpr uint32_t kLongestIoCycleNs = 1'000'000;
// An hour: past that a target is gone, whatever it is doing.
constexpr uint32_t kLongestIscsiWaitS = 3600;

// The cost of one port access: the range a PC's port can have.
CLI::Validator IoCycle() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            uint64_t value = 0;
            const bool number = !text.empty() && text.size() < 12 &&
                                std::all_of(text.begin(), text.end(),
                                            [](unsigned char c) { return std::isdigit(c); });
            if (number) {
                value = std::stoull(text);
            }
            if (!number || value < kShortestIoCycleNs || value > kLongestIoCycleNs) {
                return fmt::format(
                    "{} ns is no port access a PC makes: from {} ns (an LPC I/O cycle; the targets "
                    "answer no faster) to {} ns (an 8-bit ISA cycle is about 1000)",
                    text, kShortestIoCycleNs, kLongestIoCycleNs);
            }
            return {};
        },
        fmt::format("{} to {}", kShortestIoCycleNs, kLongestIoCycleNs));
}

// --port, --target, --options and --io-cycle, bound to flags.
void AddMachineFlags(CLI::App& verb, MachineFlags& flags) {
    // One value a flag, however often repeated: the words after it are the
    // verb's own (raw --target 0=disk:d.img 12 00 ...).
    verb.add_option("--port", flags.ports,
                    "A parallel port BASE=KIND[,adapter]: base 0x378, 0x278 or 0x3BC, kind spp, "
                    "split, ps2 or epp; repeat for several. Once given, the machine has exactly "
                    "these ports")
        ->type_name("BASE=KIND[,adapter]")
        ->allow_extra_args(false)
        ->group("Machine");
    verb.add_option("--target", flags.targets, TargetFlagHelp())
        ->type_name("ID=DEVICE")
        ->allow_extra_args(false)
        ->group("Machine");
    verb.add_option(
            "--bad-blocks", flags.badBlocks,
            "Blocks of a disk that cannot be read, ID=LBA[-LBA][,...]: a failing medium to rescue")
        ->type_name("ID=LBAS")
        ->allow_extra_args(false)
        ->group("Machine");
    verb.add_option("--options", flags.options,
                    "The option string handed to the driver, e.g. /i6/z8")
        ->type_name("STRING")
        ->group("Machine");
    verb.add_option("--iscsi-connect-timeout", flags.iscsiConnectTimeoutS,
                    "Seconds an iSCSI target's login may take (default 15)")
        ->type_name("S")
        ->check(CLI::Range(uint32_t{1}, kLongestIscsiWaitS))
        ->group("Machine");
    verb.add_option("--iscsi-timeout", flags.iscsiTimeoutS,
                    "Seconds an iSCSI target may take to answer a command (default 30)")
        ->type_name("S")
        ->check(CLI::Range(uint32_t{1}, kLongestIscsiWaitS))
        ->group("Machine");
    verb.add_option("--io-cycle", flags.ioCycleNs,
                    "Virtual cost of one port access in ns (default 1000)")
        ->type_name("NS")
        ->check(IoCycle())
        ->group("Machine");
    verb.add_option(
            "--hardware", flags.hardware,
            "Drive a real port instead of the simulated machine: /dev/parportN (the kernel's "
            "parallel-port device) or ioport:BASE (direct port access, as root); see "
            "docs/hardware.md")
        ->type_name("PORT")
        ->group("Machine");
    verb.add_flag("--through-ppdev", flags.throughPpdev,
                  "Reach the simulated adapter's port through the translation --hardware "
                  "/dev/parportN uses")
        ->group("Machine");
}

// --json, --log, -v and the machine flags. They live on the top level and
// every verb falls through to it, so they may come before the verb or after
// it (or after the traced verb).
void AddCommonFlags(CLI::App& app, Invocation& invocation) {
    app.add_flag("--json", invocation.json, "Print one JSON document on stdout instead of text")
        ->group("Output");
    app.add_flag("--log", invocation.log, "Print the driver's error-log entries")->group("Output");
    app.add_flag(
           "-v,--verbose", invocation.verbose,
           "Print the simulator's check report (on a real port: the port, the clock and what the "
           "driver's thread got)")
        ->group("Output");
    app.add_option("--driver", invocation.driver,
                   "Run this shipped orvane.sys (either generation) in the CPU emulator instead of "
                   "the hosted build of the driver")
        ->type_name("FILE")
        ->group("Machine");
    AddMachineFlags(app, invocation.machine);
}

// Adds the verbs of the table as subcommands of parent (only those that run
// on the given machine where givenMachineOnly); the one the user picks sets
// invocation's verb and run routine.
void AddVerbs(CLI::App& parent, Invocation& invocation, bool givenMachineOnly) {
    for (const Verb& row : Verbs()) {
        if (givenMachineOnly && row.machine != VerbMachine::Given) {
            continue;
        }
        CLI::App* verb = parent.add_subcommand(std::string(row.name), std::string(row.help));
        FlagSet flags(*verb);
        auto run = row.addFlags(flags, invocation);
        if (row.nestsVerbs) {
            verb->require_subcommand(1);
            AddVerbs(*verb, invocation, /*givenMachineOnly=*/true);
        }
        if (run) {
            verb->parse_complete_callback(
                [verb, &invocation, run = std::move(run), startup = row.tracesStartup] {
                    invocation.verb = verb->get_name();
                    invocation.run = run;
                    invocation.traceStartup = startup;
                });
        }
    }
}

// The exit codes, as the help lists them: every row of the table, in the
// order of their numbers.
std::string ExitFooter() {
    constexpr size_t kWidth = 100;
    std::string footer;
    std::string line = "Exit codes (as sg3_utils numbers them; docs/cli.md says more):";
    const auto rows = ExitCodeRows();
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string item = fmt::format(" {} {}{}", ToInt(rows[i].code), rows[i].brief,
                                             i + 1 < rows.size() ? "," : ".");
        if (line.size() + item.size() > kWidth) {
            footer += line + "\n";
            line.clear();
        }
        line += line.empty() ? item.substr(1) : item;
    }
    return footer + line;
}

// --port, --json and the other flags of the top level, which a script line
// cannot take.
bool IsCommonFlag(const std::string& word) {
    Invocation unused;
    CLI::App app;
    AddCommonFlags(app, unused);
    const std::string name = word.substr(0, word.find('='));
    return app.get_option_no_throw(name) != nullptr;
}

// The verb's name for error lines and documents; "orvane" before one is known.
std::string PickedVerb(const CLI::App& app) {
    const auto picked = app.get_subcommands();
    return picked.empty() ? std::string() : picked.front()->get_name();
}

// CLI11's words for a verb it does not know are about extra arguments;
// say what the user got wrong.
std::string UsageMessage(const CLI::App& app, const CLI::ParseError& error) {
    if (app.get_subcommands().empty()) {
        const auto left = app.remaining();
        if (!left.empty() && !left.front().empty() && left.front()[0] != '-') {
            return fmt::format("unknown verb '{}'", left.front());
        }
    }
    return error.what();
}

// Builds the parser of a whole command line.
void BuildCommandLine(CLI::App& app, Invocation& invocation) {
    app.name("orvane");
    app.require_subcommand(1);
    // Set before the verbs are added, so every verb inherits it.
    app.fallthrough();
    const std::string version = std::string("orvane ") + kOrvaneVersion;
    app.set_version_flag("-V,--version", version);
    app.footer(ExitFooter());
    AddCommonFlags(app, invocation);
    AddVerbs(app, invocation, /*givenMachineOnly=*/false);
    for (CLI::App* verb : app.get_subcommands([](CLI::App*) { return true; })) {
        // As sg_raw -V does, even where the verb's own flags are missing
        // (falling through to the top level would check them first); the
        // verbs trace runs too.
        verb->set_version_flag("-V,--version", version);
        for (CLI::App* traced : verb->get_subcommands([](CLI::App*) { return true; })) {
            traced->set_version_flag("-V,--version", version);
        }
        // A verb's help would not list the flags it falls through to.
        verb->footer("The machine and output flags (--port, --target, --options, --json, ...) may "
                     "stand before or "
                     "after the verb: see orvane --help.");
    }
}

}  // namespace

std::optional<int> ParseCommandLine(int argc, char** argv, Invocation& invocation) {
    CLI::App app{
        "orvane: run the orvane SCSI miniport on a simulated PC with a parallel-port SCSI adapter"};
    BuildCommandLine(app, invocation);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        // --json may not have been reached by the parser; a script reading
        // the document still needs one.
        bool json = invocation.json;
        for (int i = 1; i < argc; ++i) {
            json = json || std::string_view(argv[i]) == "--json";
        }
        ReportUsageError(PickedVerb(app), UsageMessage(app, error), json);
        return ToInt(ExitCode::Usage);
    }
    return std::nullopt;
}

LineParse ParseScriptLine(std::vector<std::string> words, Invocation& line) {
    CLI::App app{"A line of an orvane script: a verb and its own flags"};
    app.name("");
    app.require_subcommand(1);
    AddVerbs(app, line, /*givenMachineOnly=*/true);
    // These verbs exist, but build machines of their own (or are scripts):
    // a line starting with one is refused by its own name, never by the
    // name of a verb that follows it (`trace scan`).
    for (const Verb& own : Verbs()) {
        if (own.machine == VerbMachine::Own && words.front() == own.name) {
            return {.run = false,
                    .error = fmt::format(
                        "{} cannot run inside a script: {}; run it as a command of its own",
                        own.name, own.notInScript),
                    .verb = std::string(own.name)};
        }
    }
    std::reverse(words.begin(), words.end());
    try {
        app.parse(words);
    } catch (const CLI::CallForHelp& help) {
        app.exit(help);
        return {false, {}, {}};
    } catch (const CLI::ParseError& error) {
        std::string message = UsageMessage(app, error);
        for (const auto& word : words) {
            if (word.rfind('-', 0) == 0 && IsCommonFlag(word)) {
                message +=
                    fmt::format(" ({} goes to script itself: the machine is built once)", word);
                break;
            }
        }
        return {.run = false, .error = message, .verb = PickedVerb(app)};
    }
    return {true, {}, {}};
}

}  // namespace orvane::tools
