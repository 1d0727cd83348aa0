// The table of verbs: every verb of the command, once, in the order the
// help lists them.
#pragma once

#include <span>

#include "tools/verbs/verb.h"

namespace orvane::tools {

std::span<const Verb> Verbs();

}  // namespace orvane::tools
