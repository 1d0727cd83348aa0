// trace: another verb with the machine's observer attached, its port, link
// and bus decoded as text or JSON records, or the lines as a waveform.
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace orvane::tools {

class RunContext;
struct Invocation;

// --level and --vcd, and under them every verb that runs on the given
// machine: the one picked is what runs, so this returns no routine of its
// own.
std::function<void(RunContext&)> AddTraceFlags(CLI::App& verb, Invocation& invocation);

}  // namespace orvane::tools
