#include "tools/verbs/trace.h"

#include <map>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "tools/invocation.h"
#include "tools/verbs/verb_table.h"

namespace orvane::tools {

std::function<void(RunContext&)> AddTraceFlags(CLI::App& verb, Invocation& invocation)
{
    auto level = std::make_shared<std::string>("link");
    auto* levelOption =
        verb.add_option("--level", *level,
                        "bus: SCSI bus events; link (default): link cycles too; port: every port access too")
            ->check(CLI::IsMember({"port", "link", "bus"}));
    auto vcd = std::make_shared<std::string>();
    auto* vcdOption = verb.add_option("--vcd", *vcd,
                                      "Write the port's and the SCSI bus's lines to FILE as a waveform (VCD) "
                                      "instead of the decoded trace (which --level brings back)")
                          ->type_name("FILE");
    verb.require_subcommand(1);
    AddVerbs(verb, invocation, /*givenMachineOnly=*/true);
    verb.parse_complete_callback([&invocation, level, levelOption, vcd, vcdOption] {
        const std::map<std::string, TraceLevel> levels = {
            {"port", TraceLevel::Port}, {"link", TraceLevel::Link}, {"bus", TraceLevel::Bus}};
        if (vcdOption->count() > 0) {
            invocation.vcd = *vcd;
        }
        if (vcdOption->count() == 0 || levelOption->count() > 0) {
            invocation.trace = levels.at(*level);
        }
    });
    return {};
}

}  // namespace orvane::tools
