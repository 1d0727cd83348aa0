// script: verb lines run one after the other on one machine, powered on
// once, so that what one command leaves in a device (a buffer written, a
// scan window set) is there for the next.
#pragma once

#include <string>

namespace orvane::tools {

class FlagSet;
class RunContext;

struct ScriptFlags {
    std::string file = "-";
    bool keepGoing = false;  // run the lines after a failing one as well
};

void AddScriptFlags(FlagSet& verb, ScriptFlags& flags);
void RunScript(const ScriptFlags& flags, RunContext& run);

}  // namespace orvane::tools
