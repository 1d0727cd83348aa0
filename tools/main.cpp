// orvane: the driver on a simulated machine, from one command.
#include <csignal>

#include "tools/command_line.h"
#include "tools/invocation.h"
#include "tools/run_context.h"
#include "tools/standard_streams.h"

int main(int argc, char** argv) {
    using namespace orvane::tools;
    if (!ReopenClosedStandardStreams()) {
        // Nothing can be reported anywhere safe, and nothing has been touched.
        return ToInt(ExitCode::Internal);
    }
    // A closed pipe on stdout is a write error to report, not a reason to die.
    std::signal(SIGPIPE, SIG_IGN);

    Invocation invocation;
    if (const auto ended = ParseCommandLine(argc, argv, invocation)) {
        return *ended;
    }
    return ToInt(RunVerb(invocation));
}
