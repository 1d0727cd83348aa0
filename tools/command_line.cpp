#include "tools/command_line.h"

#include <cstdint>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "tools/device_flags.h"
#include "tools/exit_codes.h"
#include "tools/machine_flags.h"
#include "tools/verb_bench.h"
#include "tools/verb_capacity.h"
#include "tools/verb_copy.h"
#include "tools/verb_inquiry.h"
#include "tools/verb_raw.h"
#include "tools/verb_read.h"
#include "tools/verb_scan.h"
#include "tools/verb_soak.h"
#include "tools/verb_write.h"

namespace orvane::tools {
namespace {

// An 8-bit ISA cycle is about a microsecond; a millisecond per access is
// already far beyond any bus a port sat on.
constexpr uint32_t kLongestIoCycleNs = 1'000'000;
constexpr uint32_t kMostBenchRepeats = 10'000;

// --port, --target, --options and --io-cycle, bound to flags.
void AddMachineFlags(CLI::App& verb, MachineFlags& flags)
{
    verb.add_option("--port", flags.ports,
                    "A parallel port BASE=KIND[,adapter]: base 0x378, 0x278 or 0x3BC, kind spp, "
                    "split, ps2 or epp; repeat for several. Once given, the machine has exactly "
                    "these ports")
        ->type_name("BASE=KIND[,adapter]")
        ->group("Machine");
    verb.add_option("--target", flags.targets,
                    "The device at a SCSI id: ID=disk:IMAGE[,ro], ID=cdrom:IMAGE, ID=scanner or "
                    "ID=none; ',ro' write-protects the disk; the other ids keep their default devices")
        ->type_name("ID=DEVICE")
        ->group("Machine");
    verb.add_option("--options", flags.options, "The option string handed to the driver, e.g. /i6/z8")
        ->type_name("STRING")
        ->group("Machine");
    verb.add_option("--io-cycle", flags.ioCycleNs, "Virtual cost of one port access in ns (default 1000)")
        ->type_name("NS")
        ->check(CLI::Range(uint32_t{1}, kLongestIoCycleNs))
        ->group("Machine");
}

// --json, --log, -v and the machine flags, on one verb.
void AddCommonFlags(CLI::App& verb, Invocation& invocation)
{
    verb.add_flag("--json", invocation.json, "Print one JSON document on stdout instead of text")
        ->group("Output");
    verb.add_flag("--log", invocation.log, "Print the driver's error-log entries")->group("Output");
    verb.add_flag("-v,--verbose", invocation.verbose, "Print the simulator's check report")
        ->group("Output");
    AddMachineFlags(verb, invocation.machine);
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
    AddCommonFlags(*verb, invocation);
    OnPicked(*verb, invocation, RunScan, /*traceStartup=*/true);
}

void AddInquiryVerb(CLI::App& parent, Invocation& invocation)
{
    CLI::App* verb = parent.add_subcommand("inquiry", "Standard INQUIRY of a unit, decoded (like sg_inq)");
    auto address = std::make_shared<DeviceAddress>();
    AddDeviceFlags(*verb, *address, /*withLun=*/true);
    AddCommonFlags(*verb, invocation);
    OnPicked(*verb, invocation, [address](RunContext& run) { RunInquiry(*address, run); });
}

void AddCapacityVerb(CLI::App& parent, Invocation& invocation)
{
    CLI::App* verb = parent.add_subcommand("capacity", "READ CAPACITY of a unit, decoded (like sg_readcap)");
    auto address = std::make_shared<DeviceAddress>();
    AddDeviceFlags(*verb, *address, /*withLun=*/true);
    AddCommonFlags(*verb, invocation);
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
    AddCommonFlags(*verb, invocation);
    OnPicked(*verb, invocation, [flags](RunContext& run) { RunRaw(*flags, run); });
}

void AddReadVerb(CLI::App& parent, Invocation& invocation)
{
    CLI::App* verb = parent.add_subcommand("read", "Read blocks to a file or stdout (like sg_dd)");
    auto flags = std::make_shared<ReadFlags>();
    AddDeviceFlags(*verb, flags->address, /*withLun=*/true);
    verb->add_option("--lba", flags->lba, "First block")->required();
    verb->add_option("--count", flags->count, "Number of blocks")->required()->check(
        CLI::Range(uint64_t{1}, std::numeric_limits<uint64_t>::max()));
    verb->add_option("-o,--output", flags->output, "Output file ('-', the default: stdout)")->type_name("FILE");
    AddCommonFlags(*verb, invocation);
    OnPicked(*verb, invocation, [flags](RunContext& run) { RunRead(*flags, run); });
}

void AddWriteVerb(CLI::App& parent, Invocation& invocation)
{
    CLI::App* verb = parent.add_subcommand("write", "Write blocks from a file or stdin (like sg_dd)");
    auto flags = std::make_shared<WriteFlags>();
    AddDeviceFlags(*verb, flags->address, /*withLun=*/true);
    verb->add_option("--lba", flags->lba, "First block")->required();
    verb->add_option("-i,--input", flags->input, "Input file, whole blocks ('-', the default: stdin)")
        ->type_name("FILE");
    AddCommonFlags(*verb, invocation);
    OnPicked(*verb, invocation, [flags](RunContext& run) { RunWrite(*flags, run); });
}

void AddCopyVerb(CLI::App& parent, Invocation& invocation)
{
    CLI::App* verb = parent.add_subcommand("copy", "Copy the whole device into a file, with progress (like sg_dd)");
    auto flags = std::make_shared<CopyFlags>();
    AddDeviceFlags(*verb, flags->address, /*withLun=*/true);
    verb->add_option("-o,--output", flags->output, "Output file ('-': stdout)")->required()->type_name("FILE");
    AddCommonFlags(*verb, invocation);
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
    AddCommonFlags(*verb, invocation);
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
    AddCommonFlags(*verb, invocation);
    OnPicked(*verb, invocation, [flags](RunContext& run) { RunSoak(*flags, run); });
}

// Every verb that runs on one machine: all but trace, bench and soak.
void AddMachineVerbs(CLI::App& parent, Invocation& invocation)
{
    AddScanVerb(parent, invocation);
    AddInquiryVerb(parent, invocation);
    AddCapacityVerb(parent, invocation);
    AddRawVerb(parent, invocation);
    AddReadVerb(parent, invocation);
    AddWriteVerb(parent, invocation);
    AddCopyVerb(parent, invocation);
}

// trace: another verb with the machine's observer attached. A verb's trace
// starts once the bus scan is over (the start-up alone is seconds of
// polling); scan, being the start-up, is traced from power-on.
void AddTraceVerb(CLI::App& parent, Invocation& invocation)
{
    CLI::App* verb = parent.add_subcommand(
        "trace", "Run another verb and print the decoded trace of the port, the link and the bus");
    auto level = std::make_shared<std::string>("link");
    verb->add_option("--level", *level,
                     "bus: SCSI bus events; link (default): link cycles too; port: every port access too")
        ->check(CLI::IsMember({"port", "link", "bus"}));
    verb->require_subcommand(1);
    AddMachineVerbs(*verb, invocation);
    verb->parse_complete_callback([&invocation, level] {
        const std::map<std::string, TraceLevel> levels = {
            {"port", TraceLevel::Port}, {"link", TraceLevel::Link}, {"bus", TraceLevel::Bus}};
        invocation.trace = levels.at(*level);
    });
}

}  // namespace

std::optional<int> ParseCommandLine(int argc, char** argv, Invocation& invocation)
{
    CLI::App app{"orvane: run the orvane SCSI miniport on a simulated PC with a parallel-port SCSI adapter"};
    app.name("orvane");
    app.require_subcommand(1);
    app.footer("Exit codes: 0 success, 1 internal error, 2 usage, 3 adapter not found, 4 device not present,\n"
               "5 SCSI error, 6 file error, 7 a simulator check or port driver contract was violated.\n"
               "See docs/cli.md.");
    AddMachineVerbs(app, invocation);
    AddTraceVerb(app, invocation);
    AddBenchVerb(app, invocation);
    AddSoakVerb(app, invocation);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        std::cerr << "orvane: " << error.what() << " (see orvane --help)\n";
        return ToInt(ExitCode::Usage);
    }
    return std::nullopt;
}

}  // namespace orvane::tools
