#include "tools/command_line.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "tools/device_flags.h"
#include "tools/exit_codes.h"
#include "tools/machine_flags.h"
#include "tools/run_context.h"
#include "tools/verb_bench.h"
#include "tools/verb_capacity.h"
#include "tools/verb_copy.h"
#include "tools/verb_inquiry.h"
#include "tools/verb_raw.h"
#include "tools/verb_read.h"
#include "tools/verb_scan.h"
#include "tools/verb_scanimage.h"
#include "tools/verb_script.h"
#include "tools/verb_serve.h"
#include "tools/version.h"
#include "tools/verb_soak.h"
#include "tools/verb_write.h"

namespace orvane::tools {
namespace {

// An 8-bit ISA cycle is about a microsecond, and no PC reaches its
// parallel port faster than the half microsecond of an LPC I/O cycle: the
// targets' reaction times are set for ports of that speed, and a shorter
// cycle only makes the link outrun them. A millisecond per access is
// already far beyond any bus a port sat on.
constexpr uint32_t kShortestIoCycleNs = 500;
constexpr uint32_t kLongestIoCycleNs = 1'000'000;
constexpr uint32_t kMostBenchRepeats = 10'000;
// An hour: past that a target is gone, whatever it is doing.
constexpr uint32_t kLongestIscsiWaitS = 3600;

// A block number or count as the user typed it: decimal or 0x hex, never
// negative, and no larger than 64 bits hold (CLI11 on its own wraps -1 to
// the largest number and clamps what is too large).
CLI::Validator BlockNumber(uint64_t least)
{
    return CLI::Validator(
        [least](std::string& text) -> std::string {
            const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
            const std::string digits = hex ? text.substr(2) : text;
            const bool wellFormed =
                !digits.empty() && std::all_of(digits.begin(), digits.end(), [hex](unsigned char c) {
                    return hex ? std::isxdigit(c) != 0 : std::isdigit(c) != 0;
                });
            uint64_t value = 0;
            bool fits = wellFormed;
            for (size_t i = 0; fits && i < digits.size(); ++i) {
                const unsigned char c = static_cast<unsigned char>(digits[i]);
                const uint64_t digit = std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
                const uint64_t base = hex ? 16 : 10;
                fits = value <= (std::numeric_limits<uint64_t>::max() - digit) / base;
                value = value * base + digit;
            }
            if (!fits || value < least) {
                return fmt::format("{} is not a number from {} to {}", text, least,
                                   std::numeric_limits<uint64_t>::max());
            }
            text = std::to_string(value);
            return {};
        },
        fmt::format("{} or more", least));
}

// The cost of one port access: the range a PC's port can have.
CLI::Validator IoCycle()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            uint64_t value = 0;
            const bool number = !text.empty() && text.size() < 12 &&
                                std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
            if (number) {
                value = std::stoull(text);
            }
            if (!number || value < kShortestIoCycleNs || value > kLongestIoCycleNs) {
                return fmt::format("{} ns is no port access a PC makes: from {} ns (an LPC I/O cycle; the targets "
                                   "answer no faster) to {} ns (an 8-bit ISA cycle is about 1000)",
                                   text, kShortestIoCycleNs, kLongestIoCycleNs);
            }
            return {};
        },
        fmt::format("{} to {}", kShortestIoCycleNs, kLongestIoCycleNs));
}

// --port, --target, --options and --io-cycle, bound to flags.
void AddMachineFlags(CLI::App& verb, MachineFlags& flags)
{
    // One value a flag, however often repeated: the words after it are the
    // verb's own (raw --target 0=disk:d.img 12 00 ...).
    verb.add_option("--port", flags.ports,
                    "A parallel port BASE=KIND[,adapter]: base 0x378, 0x278 or 0x3BC, kind spp, "
                    "split, ps2 or epp; repeat for several. Once given, the machine has exactly "
                    "these ports")
        ->type_name("BASE=KIND[,adapter]")
        ->allow_extra_args(false)
        ->group("Machine");
    verb.add_option("--target", flags.targets,
                    "The device at a SCSI id: ID=disk:IMAGE[,ro], ID=cdrom:IMAGE, ID=scanner or "
                    "ID=none; ',ro' write-protects the disk; the other ids keep their default devices")
        ->type_name("ID=DEVICE")
        ->allow_extra_args(false)
        ->group("Machine");
    verb.add_option("--bad-blocks", flags.badBlocks,
                    "Blocks of a disk that cannot be read, ID=LBA[-LBA][,...]: a failing medium to rescue")
        ->type_name("ID=LBAS")
        ->allow_extra_args(false)
        ->group("Machine");
    verb.add_option("--options", flags.options, "The option string handed to the driver, e.g. /i6/z8")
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
    verb.add_option("--io-cycle", flags.ioCycleNs, "Virtual cost of one port access in ns (default 1000)")
        ->type_name("NS")
        ->check(IoCycle())
        ->group("Machine");
    verb.add_option("--hardware", flags.hardware,
                    "Drive a real port instead of the simulated machine: /dev/parportN (the kernel's "
                    "parallel-port device) or ioport:BASE (direct port access, as root); see docs/hardware.md")
        ->type_name("PORT")
        ->group("Machine");
    verb.add_flag("--through-ppdev", flags.throughPpdev,
                  "Reach the simulated adapter's port through the translation --hardware /dev/parportN uses")
        ->group("Machine");
}

// --json, --log, -v and the machine flags. They live on the top level and
// every verb falls through to it, so they may come before the verb or after
// it (or after the traced verb).
void AddCommonFlags(CLI::App& app, Invocation& invocation)
{
    app.add_flag("--json", invocation.json, "Print one JSON document on stdout instead of text")
        ->group("Output");
    app.add_flag("--log", invocation.log, "Print the driver's error-log entries")->group("Output");
    app.add_flag("-v,--verbose", invocation.verbose,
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

// -t is required; -l (LUN 0 unless given) only where withLun.
void AddDeviceFlags(CLI::App& verb, DeviceAddress& address, bool withLun)
{
    verb.add_option("-t,--id", address.id, "SCSI id of the device (0-7)")
        ->required()
        ->check(CLI::Range(0, 7));
    if (withLun) {
        verb.add_option("-l,--lun", address.lun, "Logical unit (0-7, default 0)")->check(CLI::Range(0, 7));
    }
}

// Makes `verb` the one to run when the user picks it.
void OnPicked(CLI::App& verb, Invocation& invocation, std::function<void(RunContext&)> run,
              bool traceStartup = false)
{
    verb.parse_complete_callback([&verb, &invocation, run = std::move(run), traceStartup] {
        invocation.verb = verb.get_name();
        invocation.run = run;
        invocation.traceStartup = traceStartup;
    });
}

// Each verb's flags live in a shared object that its run routine keeps, so
// they outlast the parser.

void AddScanVerb(CLI::App& parent, Invocation& invocation)
{
    CLI::App* verb = parent.add_subcommand(
        "scan", "Start the driver and list the adapter and every device the bus scan found (like lsscsi)");
    OnPicked(*verb, invocation, RunScan, /*traceStartup=*/true);
}

void AddInquiryVerb(CLI::App& parent, Invocation& invocation)
{
    CLI::App* verb = parent.add_subcommand("inquiry", "Standard INQUIRY of a unit, decoded (like sg_inq)");
    auto address = std::make_shared<DeviceAddress>();
    AddDeviceFlags(*verb, *address, /*withLun=*/true);
    OnPicked(*verb, invocation, [address](RunContext& run) { RunInquiry(*address, run); });
}

void AddCapacityVerb(CLI::App& parent, Invocation& invocation)
{
    CLI::App* verb = parent.add_subcommand("capacity", "READ CAPACITY of a unit, decoded (like sg_readcap)");
    auto address = std::make_shared<DeviceAddress>();
    AddDeviceFlags(*verb, *address, /*withLun=*/true);
    OnPicked(*verb, invocation, [address](RunContext& run) { RunCapacity(*address, run); });
}

void AddRawVerb(CLI::App& parent, Invocation& invocation)
{
    CLI::App* verb =
        parent.add_subcommand("raw", "Send any CDB given as hex bytes; print the outcome and the data (like sg_raw)");
    auto flags = std::make_shared<RawFlags>();
    AddDeviceFlags(*verb, flags->address, /*withLun=*/true);
    auto* in = verb->add_option("--in", flags->in, "Take N bytes of data in")->type_name("N")->check(
        CLI::Range(uint32_t{1}, std::numeric_limits<uint32_t>::max()));
    auto* out = verb->add_option("--out", flags->out, "Send the contents of FILE as data out ('-': stdin)")
                    ->type_name("FILE");
    in->excludes(out);
    verb->add_option("--outfile", flags->outfile, "Write the data in to FILE instead of a hex dump")
        ->type_name("FILE")
        ->needs(in);
    verb->add_option("CDB", flags->cdb, "The command bytes in hex, e.g. 12 00 00 00 24 00")->required();
    OnPicked(*verb, invocation, [flags](RunContext& run) { RunRaw(*flags, run); });
}

void AddReadVerb(CLI::App& parent, Invocation& invocation)
{
    CLI::App* verb = parent.add_subcommand("read", "Read blocks to a file or stdout (like sg_dd)");
    auto flags = std::make_shared<ReadFlags>();
    AddDeviceFlags(*verb, flags->address, /*withLun=*/true);
    verb->add_option("--lba", flags->lba, "First block")->required()->transform(BlockNumber(0));
    verb->add_option("--count", flags->count, "Number of blocks")->required()->transform(BlockNumber(1));
    verb->add_option("-o,--output", flags->output, "Output file ('-', the default: stdout)")->type_name("FILE");
    OnPicked(*verb, invocation, [flags](RunContext& run) { RunRead(*flags, run); });
}

void AddWriteVerb(CLI::App& parent, Invocation& invocation)
{
    CLI::App* verb = parent.add_subcommand("write", "Write blocks from a file or stdin (like sg_dd)");
    auto flags = std::make_shared<WriteFlags>();
    AddDeviceFlags(*verb, flags->address, /*withLun=*/true);
    verb->add_option("--lba", flags->lba, "First block")->required()->transform(BlockNumber(0));
    verb->add_option("-i,--input", flags->input, "Input file, whole blocks ('-', the default: stdin)")
        ->type_name("FILE");
    OnPicked(*verb, invocation, [flags](RunContext& run) { RunWrite(*flags, run); });
}

void AddCopyVerb(CLI::App& parent, Invocation& invocation)
{
    CLI::App* verb = parent.add_subcommand("copy", "Copy the whole device into a file, with progress (like sg_dd)");
    auto flags = std::make_shared<CopyFlags>();
    AddDeviceFlags(*verb, flags->address, /*withLun=*/true);
    verb->add_option("-o,--output", flags->output, "Output file ('-': stdout)")->required()->type_name("FILE");
    verb->add_flag("--continue-on-error", flags->continueOnError,
                   "Go on past blocks that cannot be read: zeros in their place, listed at the end");
    OnPicked(*verb, invocation, [flags](RunContext& run) { RunCopy(*flags, run); });
}

void AddBenchVerb(CLI::App& parent, Invocation& invocation)
{
    CLI::App* verb = parent.add_subcommand(
        "bench", "The link modes side by side: virtual KB/s, port accesses per byte and host time of READ(10)");
    auto flags = std::make_shared<BenchFlags>();
    verb->add_option("-t,--id", flags->address.id, "SCSI id of the disk to read (default 0)")->check(CLI::Range(0, 7));
    verb->add_option("--repeat", flags->repeat, "Reads of each size per link mode (default 8)")
        ->check(CLI::Range(uint32_t{1}, kMostBenchRepeats));
    OnPicked(*verb, invocation, [flags](RunContext& run) { RunBench(*flags, run); });
}

void AddSoakVerb(CLI::App& parent, Invocation& invocation)
{
    CLI::App* verb = parent.add_subcommand(
        "soak", "Random reads and writes checked against a shadow copy, on every link mode in turn");
    auto flags = std::make_shared<SoakFlags>();
    verb->add_option("-t,--id", flags->address.id, "SCSI id of the soak's own disk, in memory (default 0)")
        ->check(CLI::Range(0, 7));
    verb->add_option("--bytes", flags->bytes,
                     "Bytes the random requests move over all link modes, e.g. 1G or 300M (default 64M)")
        ->type_name("SIZE")
        ->transform(CLI::AsSizeValue(false))
        ->check(CLI::Range(uint64_t{1}, std::numeric_limits<uint64_t>::max() / 2));
    verb->add_option("--seed", flags->seed, "Seed of the requests and their data (default 1)");
    verb->add_option("--jitter", flags->jitterNs,
                     "Stretch the disk's reaction times by up to NS, seeded by --seed (default 0). Past about "
                     "one port access a block read outruns the disk, as on the hardware, and the machine says so")
        ->type_name("NS")
        ->check(CLI::Range(uint64_t{0}, uint64_t{10'000'000}));
    OnPicked(*verb, invocation, [flags](RunContext& run) { RunSoak(*flags, run); });
}


void AddScanImageVerb(CLI::App& parent, Invocation& invocation)
{
    CLI::App* verb = parent.add_subcommand(
        "scanimage", "SET WINDOW, SCAN and READ a scanner's picture into an 8-bit grey PGM file (like scanimage)");
    auto flags = std::make_shared<ScanImageFlags>();
    AddDeviceFlags(*verb, flags->address, /*withLun=*/true);
    verb->add_option("-o,--output", flags->output, "The PGM file ('-': stdout)")->required()->type_name("FILE");
    verb->add_option("--resolution", flags->resolution, "Dots per inch, both ways (default 100)")
        ->type_name("DPI")
        ->check(CLI::Range(uint32_t{1}, uint32_t{1200}));
    verb->add_option("--width", flags->width, "Pixels a line (default 256)")
        ->type_name("PIXELS")
        ->check(CLI::Range(uint32_t{1}, uint32_t{65535}));
    verb->add_option("--lines", flags->lines, "Lines (default 256)")
        ->type_name("N")
        ->check(CLI::Range(uint32_t{1}, uint32_t{65535}));
    OnPicked(*verb, invocation, [flags](RunContext& run) { RunScanImage(*flags, run); });
}

// Every verb that runs on one machine: all but trace and bench.
void AddMachineVerbs(CLI::App& parent, Invocation& invocation)
{
    AddScanVerb(parent, invocation);
    AddInquiryVerb(parent, invocation);
    AddCapacityVerb(parent, invocation);
    AddRawVerb(parent, invocation);
    AddReadVerb(parent, invocation);
    AddWriteVerb(parent, invocation);
    AddCopyVerb(parent, invocation);
    AddScanImageVerb(parent, invocation);
}

// trace: another verb with the machine's observer attached. A verb's trace
// starts once the bus scan is over (the start-up alone is seconds of
// polling); scan, being the start-up, is traced from power-on.
void AddTraceVerb(CLI::App& parent, Invocation& invocation)
{
    CLI::App* verb = parent.add_subcommand(
        "trace", "Run another verb and print the decoded trace of the port, the link and the bus");
    auto level = std::make_shared<std::string>("link");
    auto* levelOption =
        verb->add_option("--level", *level,
                         "bus: SCSI bus events; link (default): link cycles too; port: every port access too")
            ->check(CLI::IsMember({"port", "link", "bus"}));
    auto vcd = std::make_shared<std::string>();
    auto* vcdOption = verb->add_option("--vcd", *vcd,
                                       "Write the port's and the SCSI bus's lines to FILE as a waveform (VCD) "
                                       "instead of the decoded trace (which --level brings back)")
                          ->type_name("FILE");
    verb->require_subcommand(1);
    AddMachineVerbs(*verb, invocation);
    verb->parse_complete_callback([&invocation, level, levelOption, vcd, vcdOption] {
        const std::map<std::string, TraceLevel> levels = {
            {"port", TraceLevel::Port}, {"link", TraceLevel::Link}, {"bus", TraceLevel::Bus}};
        if (vcdOption->count() > 0) {
            invocation.vcd = *vcd;
        }
        if (vcdOption->count() == 0 || levelOption->count() > 0) {
            invocation.trace = levels.at(*level);
        }
    });
}

void AddScriptVerb(CLI::App& parent, Invocation& invocation)
{
    CLI::App* verb = parent.add_subcommand(
        "script", "Run verb lines one after the other on one machine, powered on once");
    auto flags = std::make_shared<ScriptFlags>();
    verb->add_option("FILE", flags->file, "The lines ('-', the default: stdin; a prompt on a terminal)")
        ->type_name("FILE|-");
    verb->add_flag("-k,--keep-going", flags->keepGoing, "Run the lines after a failing one as well");
    OnPicked(*verb, invocation, [flags](RunContext& run) { RunScript(*flags, run); });
}

void AddServeVerb(CLI::App& parent, Invocation& invocation)
{
    CLI::App* verb = parent.add_subcommand(
        "serve", "Serve one device of one long-lived machine over NBD through nbdkit");
    auto flags = std::make_shared<ServeFlags>();
    AddDeviceFlags(*verb, flags->address, /*withLun=*/true);
    verb->add_flag("--nbd", flags->nbd, "Serve over NBD (nbdkit's protocol)")->required();
    auto* socket = verb->add_option("--socket", flags->socket, "Listen on this Unix socket")->type_name("PATH");
    // The parallel port of the machine goes before the verb here: after
    // serve, --port is the TCP port.
    auto* port = verb->add_option("--port", flags->tcpPort,
                                  "Listen on this TCP port (the machine's --port goes before the verb)")
                     ->type_name("N")
                     ->check(CLI::Range(uint32_t{1}, uint32_t{65535}));
    socket->excludes(port);
    verb->add_option("--listen", flags->listen, "The address the TCP port listens on (default 127.0.0.1)")
        ->type_name("ADDR")
        ->needs(port);
    verb->add_flag("--read-only", flags->readOnly, "Serve without writes");
    verb->add_option("--tls-psk", flags->tlsPsk, "Require TLS with the pre-shared keys in FILE (nbdkit's format)")
        ->type_name("FILE");
    verb->add_flag("--exit-last", flags->exitLast, "Stop when the last client leaves");
    OnPicked(*verb, invocation, [flags](RunContext& run) { RunServe(*flags, run); });
}

constexpr const char* kExitFooter =
    "Exit codes (as sg3_utils numbers them): 0 success, 1 usage, 2 not ready, 3 medium or hardware\n"
    "error, 5 illegal request, 6 unit attention, 7 data protect, 9 invalid opcode, 11 aborted command,\n"
    "15 file error, 33 time-out, 98 other sense, 99 other; 42 adapter not found, 43 device not\n"
    "present, 44 a simulator check or port driver contract was violated. See docs/cli.md.";

// --port, --json and the other flags of the top level, which a script line
// cannot take.
bool IsCommonFlag(const std::string& word)
{
    Invocation unused;
    CLI::App app;
    AddCommonFlags(app, unused);
    const std::string name = word.substr(0, word.find('='));
    return app.get_option_no_throw(name) != nullptr;
}

// The verb's name for error lines and documents; "orvane" before one is known.
std::string PickedVerb(const CLI::App& app)
{
    const auto picked = app.get_subcommands();
    return picked.empty() ? std::string() : picked.front()->get_name();
}

// CLI11's words for a verb it does not know are about extra arguments;
// say what the user got wrong.
std::string UsageMessage(const CLI::App& app, const CLI::ParseError& error)
{
    if (app.get_subcommands().empty()) {
        const auto left = app.remaining();
        if (!left.empty() && !left.front().empty() && left.front()[0] != '-') {
            return fmt::format("unknown verb '{}'", left.front());
        }
    }
    return error.what();
}

// Builds the parser of a whole command line.
void BuildCommandLine(CLI::App& app, Invocation& invocation)
{
    app.name("orvane");
    app.require_subcommand(1);
    // Set before the verbs are added, so every verb inherits it.
    app.fallthrough();
    app.set_version_flag("--version", std::string("orvane ") + kOrvaneVersion);
    app.footer(kExitFooter);
    AddCommonFlags(app, invocation);
    AddMachineVerbs(app, invocation);
    AddTraceVerb(app, invocation);
    AddBenchVerb(app, invocation);
    AddSoakVerb(app, invocation);
    AddScriptVerb(app, invocation);
    AddServeVerb(app, invocation);
    // A verb's help would not list the flags it falls through to.
    for (CLI::App* verb : app.get_subcommands([](CLI::App*) { return true; })) {
        verb->footer("The machine and output flags (--port, --target, --options, --json, ...) may stand before or "
                     "after the verb: see orvane --help.");
    }
}

}  // namespace

std::optional<int> ParseCommandLine(int argc, char** argv, Invocation& invocation)
{
    CLI::App app{"orvane: run the orvane SCSI miniport on a simulated PC with a parallel-port SCSI adapter"};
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

LineParse ParseScriptLine(std::vector<std::string> words, Invocation& line)
{
    CLI::App app{"A line of an orvane script: a verb and its own flags"};
    app.name("");
    app.require_subcommand(1);
    AddMachineVerbs(app, line);
    // These verbs exist, but build machines of their own (or are scripts):
    // a line starting with one is refused by its own name, never by the
    // name of a verb that follows it (`trace scan`).
    for (const char* own : {"trace", "bench", "serve", "script", "soak"}) {
        if (words.front() == own) {
            return {.run = false,
                    .error = fmt::format("{} is not for script lines: it builds a machine of its own; run it "
                                         "as a command of its own",
                                         own),
                    .verb = own};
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
                message += fmt::format(" ({} goes to script itself: the machine is built once)", word);
                break;
            }
        }
        return {.run = false, .error = message, .verb = PickedVerb(app)};
    }
    return {true, {}, {}};
}

}  // namespace orvane::tools
