// A verb of the command as one row of the table of verbs: its name and
// help, its own flags and the routine that runs it on them.
#pragma once

#include <functional>
#include <string_view>

namespace orvane::tools {

class FlagSet;
class RunContext;
struct Invocation;

// Where a verb runs: on the machine the command line describes, so under
// trace and on a script line as well, or on a machine (or machines) it
// builds for itself.
enum class VerbMachine {
    Given,
    Own,
};

struct Verb {
    // Adds the verb's flags to its parser, bound to values that outlast the
    // parser, and returns the routine that runs the verb on them; returns
    // nothing when a verb nested in this one is what runs (trace).
    using AddFlags =
        std::function<std::function<void(RunContext&)>(FlagSet& verb, Invocation& invocation)>;

    std::string_view name;
    std::string_view help;
    VerbMachine machine = VerbMachine::Given;
    // scan is the start-up itself, so its trace starts at power-on; every
    // other verb's starts once the bus scan is over (the start-up alone is
    // seconds of polling).
    bool tracesStartup = false;
    // Every verb that runs on the given machine runs under this one, which
    // only changes how (trace).
    bool nestsVerbs = false;
    AddFlags addFlags;
    // Why a verb that builds its own machine cannot be a script's line,
    // which runs on the script's machine.
    std::string_view notInScript = {};
};

}  // namespace orvane::tools
