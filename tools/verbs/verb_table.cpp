#include "tools/verbs/verb_table.h"

#include <memory>
#include <vector>

#include "tools/invocation.h"
#include "tools/verbs/bench.h"
#include "tools/verbs/capacity.h"
#include "tools/verbs/copy.h"
#include "tools/verbs/flag_set.h"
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
Verb::AddFlags Bound(void (*add)(FlagSet&, Flags&), void (*run)(const Flags&, RunContext&)) {
    return [add, run](FlagSet& verb, Invocation&) -> std::function<void(RunContext&)> {
        auto flags = std::make_shared<Flags>();
        add(verb, *flags);
        return [flags, run](RunContext& context) { run(*flags, context); };
    };
}

Verb::AddFlags Flagless(void (*run)(RunContext&)) {
    return [run](FlagSet&, Invocation&) -> std::function<void(RunContext&)> { return run; };
}

const std::vector<Verb>& Table() {
    static const std::vector<Verb> verbs = {
        {.name = "scan",
         .help = "Start the driver and list the adapter and every device the bus scan found (like "
                 "lsscsi)",
         .tracesStartup = true,
         .addFlags = Flagless(RunScan)},
        {.name = "inquiry",
         .help = "Standard INQUIRY of a unit, decoded (like sg_inq)",
         .addFlags = Bound(AddInquiryFlags, RunInquiry)},
        {.name = "capacity",
         .help = "READ CAPACITY of a unit, decoded (like sg_readcap)",
         .addFlags = Bound(AddCapacityFlags, RunCapacity)},
        {.name = "raw",
         .help = "Send any CDB given as hex bytes; print the outcome and the data (like sg_raw)",
         .addFlags = Bound(AddRawFlags, RunRaw)},
        {.name = "read",
         .help = "Read blocks to a file or stdout (like sg_dd)",
         .addFlags = Bound(AddReadFlags, RunRead)},
        {.name = "write",
         .help = "Write blocks from a file or stdin (like sg_dd)",
         .addFlags = Bound(AddWriteFlags, RunWrite)},
        {.name = "copy",
         .help = "Copy the whole device into a file, with progress (like sg_dd)",
         .addFlags = Bound(AddCopyFlags, RunCopy)},
        {.name = "scanimage",
         .help = "SET WINDOW, SCAN and READ a scanner's picture into an 8-bit grey PGM file (like "
                 "scanimage)",
         .addFlags = Bound(AddScanImageFlags, RunScanImage)},
        {.name = "trace",
         .help = "Run another verb and print the decoded trace of the port, the link and the bus",
         .machine = VerbMachine::Own,
         .nestsVerbs = true,
         .addFlags = AddTraceFlags,
         .notInScript = "it traces a machine it powers on for the verb it runs"},
        {.name = "bench",
         .help = "The link modes side by side: virtual rate, port accesses per byte and host time "
                 "of READ(10)",
         .machine = VerbMachine::Own,
         .addFlags = Bound(AddBenchFlags, RunBench),
         .notInScript = "it builds a machine of its own for each link mode"},
        {.name = "soak",
         .help =
             "Random reads and writes checked against a shadow copy, on every link mode in turn",
         .machine = VerbMachine::Own,
         .addFlags = Bound(AddSoakFlags, RunSoak),
         .notInScript = "it builds a machine with a disk of its own for each link mode"},
        {.name = "script",
         .help = "Run verb lines one after the other on one machine, powered on once",
         .machine = VerbMachine::Own,
         .addFlags = Bound(AddScriptFlags, RunScript),
         .notInScript = "it powers on a machine of its own for its lines"},
        {.name = "serve",
         .help = "Serve one device of one long-lived machine over NBD through nbdkit",
         .machine = VerbMachine::Own,
         .addFlags = Bound(AddServeFlags, RunServe),
         .notInScript =
             "it builds the machine it serves inside nbdkit, for as long as clients come"},
    };
    return verbs;
}

}  // namespace

std::span<const Verb> Verbs() { return Table(); }

}  // namespace orvane::tools
