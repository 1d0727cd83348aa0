#include "sim/trace/text_trace.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

namespace orvane::sim {

TextTrace::TextTrace(std::ostream& out, TraceLevels levels)
    : decoder_(levels, [&out](const TraceRecord& record) {
          fmt::print(out, "{:>12.3f} us  {:<5} {}\n", record.time / 1000.0, record.level,
                     record.text);
      }) {}

}  // namespace orvane::sim
