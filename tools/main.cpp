// orvane: the driver on a simulated machine, from one command.
#include <csignal>
#include <iostream>

#include <CLI/CLI.hpp>

#include "tools/exit_codes.h"
#include "tools/invocation.h"
#include "tools/run_context.h"
#include "tools/verbs.h"

int main(int argc, char** argv)
{
    using namespace orvane::tools;
    // A closed pipe on stdout is a write error to report, not a reason to die.
    std::signal(SIGPIPE, SIG_IGN);

    CLI::App app{"orvane: run the orvane SCSI miniport on a simulated PC with a parallel-port SCSI adapter"};
    app.name("orvane");
    app.require_subcommand(1);
    app.footer("Exit codes: 0 success, 1 internal error, 2 usage, 3 adapter not found, 4 device not present,\n"
               "5 SCSI error, 6 file error, 7 a simulator check or port driver contract was violated.\n"
               "See docs/cli.md.");
    Invocation invocation;
    AddMachineVerbs(app, invocation);
    AddTraceVerb(app, invocation);
    AddBenchVerb(app, invocation);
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
    return ToInt(RunVerb(invocation));
}
