// How far a long transfer has got, on stderr: a bar redrawn in place on a
// terminal, a plain line every tenth otherwise (logs and pipes get no
// carriage returns).
#pragma once

#include <cstdint>
#include <ostream>

namespace orvane::tools {

class Progress {
public:
    Progress(std::ostream& out, uint64_t totalBytes, bool terminal);
    void Update(uint64_t doneBytes);
    // Ends the bar's line on a terminal.
    void Finish();

private:
    std::ostream& out_;
    uint64_t total_;
    bool terminal_;
    int shownPercent_ = -1;
};

}  // namespace orvane::tools
