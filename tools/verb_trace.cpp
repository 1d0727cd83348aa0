// trace: another verb with the machine's observer attached, printing what
// crossed the port and the bus. A verb's trace starts once the bus scan is
// over (the start-up alone is seconds of polling); scan, being the
// start-up, is traced from power-on.
#include <map>
#include <memory>

#include "tools/verbs.h"

namespace orvane::tools {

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

}  // namespace orvane::tools
