#include "tools/verbs/verb_table.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/invocation.h"
#include "tools/verbs/bench.h"
#include "tools/verbs/capacity.h"
#include "tools/verbs/copy.h"
#include "tools/verbs/inquiry.h"
#include "tools/verbs/raw.h"
#include "tools/verbs/read.h"
#include "tools/verbs/scan.h"
#include "tools/verbs/scanimage.h"
#include "tools/verbs/script.h"
#include "tools/verbs/serve.h"
#include "tools/verbs/soak.h"
#include "tools/verbs/trace.h"
#include "tools/verbs/write.h"

namespace orvane::tools {
namespace {

// A verb's flags live in a shared object that its run routine keeps, so
// they outlast the parser.
template <typename Flags>
Verb::AddFlags Bound(void (*add)(CLI::App&, Flags&), void (*run)(const Flags&, RunContext&))
{
    return [add, run](CLI::App& verb, Invocation&) -> std::function<void(RunContext&)> {
        auto flags = std::make_shared<Flags>();
        add(verb, *flags);
        return [flags, run](RunContext& context) { run(*flags, context); };
    };
}

Verb::AddFlags Flagless(void (*run)(RunContext&))
{
    return [run](CLI::App&, Invocation&) -> std::function<void(RunContext&)> { return run; };
}

constexpr VerbMachine kGiven = VerbMachine::Given;
constexpr VerbMachine kOwn = VerbMachine::Own;

const std::vector<Verb>& Table()
{
    static const std::vector<Verb> verbs = {
        {"scan", "Start the driver and list the adapter and every device the bus scan found (like lsscsi)", kGiven,
         true, Flagless(RunScan)},
        {"inquiry", "Standard INQUIRY of a unit, decoded (like sg_inq)", kGiven, false,
         Bound(AddInquiryFlags, RunInquiry)},
        {"capacity", "READ CAPACITY of a unit, decoded (like sg_readcap)", kGiven, false,
         Bound(AddCapacityFlags, RunCapacity)},
        {"raw", "Send any CDB given as hex bytes; print the outcome and the data (like sg_raw)", kGiven, false,
         Bound(AddRawFlags, RunRaw)},
        {"read", "Read blocks to a file or stdout (like sg_dd)", kGiven, false, Bound(AddReadFlags, RunRead)},
        {"write", "Write blocks from a file or stdin (like sg_dd)", kGiven, false, Bound(AddWriteFlags, RunWrite)},
        {"copy", "Copy the whole device into a file, with progress (like sg_dd)", kGiven, false,
         Bound(AddCopyFlags, RunCopy)},
        {"scanimage", "SET WINDOW, SCAN and READ a scanner's picture into an 8-bit grey PGM file (like scanimage)",
         kGiven, false, Bound(AddScanImageFlags, RunScanImage)},
        {"trace", "Run another verb and print the decoded trace of the port, the link and the bus", kOwn, false,
         AddTraceFlags},
        {"bench", "The link modes side by side: virtual KB/s, port accesses per byte and host time of READ(10)",
         kOwn, false, Bound(AddBenchFlags, RunBench)},
        {"soak", "Random reads and writes checked against a shadow copy, on every link mode in turn", kOwn, false,
         Bound(AddSoakFlags, RunSoak)},
        {"script", "Run verb lines one after the other on one machine, powered on once", kOwn, false,
         Bound(AddScriptFlags, RunScript)},
        {"serve", "Serve one device of one long-lived machine over NBD through nbdkit", kOwn, false,
         Bound(AddServeFlags, RunServe)},
    };
    return verbs;
}

}  // namespace

std::span<const Verb> Verbs()
{
    return Table();
}

void AddVerbs(CLI::App& parent, Invocation& invocation, bool givenMachineOnly)
{
    for (const Verb& row : Verbs()) {
        if (givenMachineOnly && row.machine != VerbMachine::Given) {
            continue;
        }
        CLI::App* verb = parent.add_subcommand(std::string(row.name), std::string(row.help));
        auto run = row.addFlags(*verb, invocation);
        if (!run) {
            continue;
        }
        verb->parse_complete_callback([verb, &invocation, run = std::move(run), startup = row.tracesStartup] {
            invocation.verb = verb->get_name();
            invocation.run = run;
            invocation.traceStartup = startup;
        });
    }
}

}  // namespace orvane::tools
