// The verbs of the command, each added to a parent as a subcommand with its
// own flags and the common ones. trace adds all the others beneath itself.
#pragma once

#include <CLI/CLI.hpp>

#include "tools/invocation.h"

namespace orvane::tools {

void AddScanVerb(CLI::App& parent, Invocation& invocation);
void AddInquiryVerb(CLI::App& parent, Invocation& invocation);
void AddCapacityVerb(CLI::App& parent, Invocation& invocation);
void AddRawVerb(CLI::App& parent, Invocation& invocation);
void AddReadVerb(CLI::App& parent, Invocation& invocation);
void AddWriteVerb(CLI::App& parent, Invocation& invocation);
void AddCopyVerb(CLI::App& parent, Invocation& invocation);
void AddBenchVerb(CLI::App& parent, Invocation& invocation);
void AddTraceVerb(CLI::App& parent, Invocation& invocation);

// Every verb that runs on one machine: all but trace and bench.
void AddMachineVerbs(CLI::App& parent, Invocation& invocation);

}  // namespace orvane::tools
