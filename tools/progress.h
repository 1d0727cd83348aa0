// How far a long transfer has got, on stderr: a bar redrawn in place on a
// terminal, as wide as the terminal is, and a plain line every tenth
// otherwise (logs and pipes get no carriage returns).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>

namespace orvane::tools {

// The columns of the terminal on stderr as it is now (it may be resized
// while a copy runs): its window size, else $COLUMNS, else 80.
int StderrColumns();

class Progress {
public:
    // virtualNow reads the machine's clock in nanoseconds; the rate and the
    // time left are shown in that clock and in the host's. On a real port
    // there is no machine clock (virtualNow empty): the host's alone.
    // columns gives the terminal's width at each redraw.
    Progress(std::ostream& out, uint64_t totalBytes, bool terminal,
             std::function<uint64_t()> virtualNow, std::function<int()> columns = StderrColumns);
    void Update(uint64_t doneBytes);
    // Ends the bar's line on a terminal.
    void Finish();

private:
    std::ostream& out_;
    uint64_t total_;
    bool terminal_;
    int shownPercent_ = -1;
    std::function<uint64_t()> virtualNow_;
    std::function<int()> columns_;
    uint64_t virtualStart_;
    std::chrono::steady_clock::time_point hostStart_;
    size_t drawnWidth_ = 0;  // of the bar's line now on the terminal
};

}  // namespace orvane::tools
