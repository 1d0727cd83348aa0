// How far a long transfer has got, on stderr: a bar redrawn in place on a
// terminal, a plain line every tenth otherwise (logs and pipes get no
// carriage returns).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>

namespace orvane::tools {

class Progress {
public:
    // virtualNow reads the machine's clock in nanoseconds; the rate and the
    // time left are shown in that clock and in the host's. On a real port
    // there is no machine clock (virtualNow empty): the host's alone.
    Progress(std::ostream& out, uint64_t totalBytes, bool terminal, std::function<uint64_t()> virtualNow);
    void Update(uint64_t doneBytes);
    // Ends the bar's line on a terminal.
    void Finish();

private:
    std::ostream& out_;
    uint64_t total_;
    bool terminal_;
    int shownPercent_ = -1;
    std::function<uint64_t()> virtualNow_;
    uint64_t virtualStart_;
    std::chrono::steady_clock::time_point hostStart_;
};

}  // namespace orvane::tools
