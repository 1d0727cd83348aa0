/*
 * Ties the command-line parser to the Invocation that the run later reads.
 */
#include "tools/invocation.h"

namespace orvane::tools {

void AddCommonFlags(CLI::App& verb, Invocation& invocation)
{
    verb.add_flag("--json", invocation.json, "Print one JSON document on stdout instead of text")
        ->group("Output");
    verb.add_flag("--log", invocation.log, "Print the driver's error-log entries")->group("Output");
    verb.add_flag("-v,--verbose", invocation.verbose, "Print the simulator's check report")
        ->group("Output");
    AddMachineFlags(verb, invocation.machine);
}

void OnPicked(CLI::App& verb, Invocation& invocation, std::function<void(RunContext&)> run,
              bool traceStartup)
{
    // Stores the routine without running it, so parsing finishes first. The verb and the
    // invocation are captured by reference and must outlive parsing; the routine is copied.
    verb.parse_complete_callback([&verb, &invocation, run = std::move(run), traceStartup] {
        invocation.verb = verb.get_name();
        invocation.run = run;
        invocation.traceStartup = traceStartup;
    });
}

}  // namespace orvane::tools
