// trace: another verb with the machine's observer attached, its port, link
// and bus decoded as text or JSON records, or the lines as a waveform.
#pragma once

#include <functional>

namespace orvane::tools {

class FlagSet;
class RunContext;
struct Invocation;

// --level and --vcd. The verb nested under trace is what runs, so this
// returns no routine of its own.
std::function<void(RunContext&)> AddTraceFlags(FlagSet& verb, Invocation& invocation);

}  // namespace orvane::tools
