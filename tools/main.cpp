// orvane: the driver on a simulated machine, from one command.
#include <csignal>

#include "tools/command_line.h"
#include "tools/invocation.h"
#include "tools/run_context.h"

int main(int argc, char** argv)
{
    using namespace orvane::tools;
    // A closed pipe on stdout is a write error to report, not a reason to die.
    std::signal(SIGPIPE, SIG_IGN);

    Invocation invocation;
    if (const auto ended = ParseCommandLine(argc, argv, invocation)) {
        return *ended;
    }
    return ToInt(RunVerb(invocation));
}
