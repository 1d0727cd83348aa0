#include "tools/verbs/trace.h"

#include <map>
#include <memory>
#include <string>

#include "tools/invocation.h"
#include "tools/verbs/flag_set.h"

namespace orvane::tools {

std::function<void(RunContext&)> AddTraceFlags(FlagSet& verb, Invocation& invocation) {
    auto level = std::make_shared<std::string>("link");
    const Flag levelFlag = verb.Option("--level", *level,
                                       "bus: SCSI bus events; link (default): link cycles too; "
                                       "port: every port access too")
                               .OneOf({"port", "link", "bus"});
    auto vcd = std::make_shared<std::string>();
    const Flag vcdFlag =
        verb.Option("--vcd", *vcd,
                    "Write the port's and the SCSI bus's lines to FILE as a waveform (VCD) "
                    "instead of the decoded trace (which --level brings back)")
            .TypeName("FILE");
    verb.OnParsed([&invocation, level, levelFlag, vcd, vcdFlag] {
        const std::map<std::string, TraceLevel> levels = {
            {"port", TraceLevel::Port}, {"link", TraceLevel::Link}, {"bus", TraceLevel::Bus}};
        if (vcdFlag.Count() > 0) {
            invocation.vcd = *vcd;
        }
        if (vcdFlag.Count() == 0 || levelFlag.Count() > 0) {
            invocation.trace = levels.at(*level);
        }
    });
    return {};
}

}  // namespace orvane::tools
