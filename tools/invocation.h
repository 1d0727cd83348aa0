// What the command line asked for: the flags every verb shares, and the verb
// picked, as a routine to run once parsing is over.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/machine_flags.h"

namespace orvane::tools {

class RunContext;

enum class TraceLevel {
    Bus,   // SCSI bus events only
    Link,  // link cycles and bus events
    Port,  // every port access besides
};

struct Invocation {
    MachineFlags machine;
    bool json = false;
    bool log = false;
    bool verbose = false;
    std::optional<TraceLevel> trace;  // the decoded trace, as text or JSON records
    std::optional<std::string> vcd;   // the waveform file of trace --vcd
    // Trace from power-on rather than from the end of the bus scan (scan
    // itself is the start-up, so it traces that).
    bool traceStartup = false;
    // --driver FILE: a shipped orvane.sys runs instead of the hosted build.
    std::optional<std::string> driver;

    // Files the run reads while it runs (a script's own file): no verb's
    // output may be one of them, as none may be an image.
    std::vector<std::string> inputsInUse;

    std::string verb;                      // for error lines: "orvane read: ..."
    std::function<void(RunContext&)> run;  // set when a verb is picked
};

}  // namespace orvane::tools
