// scan: the start-up itself and what it found.
#pragma once

namespace orvane::tools {

class RunContext;

void RunScan(RunContext& run);

}  // namespace orvane::tools
