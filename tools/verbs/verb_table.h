// The table of verbs: every verb of the command, once, in the order the
// help lists them.
#pragma once

#include <span>

#include "tools/verbs/verb.h"

namespace orvane::tools {

std::span<const Verb> Verbs();

// Adds the verbs of the table as subcommands of parent (only those that run
// on the given machine where givenMachineOnly); the one the user picks sets
// invocation's verb and run routine.
void AddVerbs(CLI::App& parent, Invocation& invocation, bool givenMachineOnly);

}  // namespace orvane::tools
