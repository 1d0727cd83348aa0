// The progress bar past its estimate: a soak or a copy may move more bytes
// than it guessed, and the bar must stay full rather than fail.
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "tools/progress.h"

namespace orvane::tools {
namespace {

TEST(ProgressBar, MoreThanTheTotalShowsAFullBar)
{
    for (const bool terminal : {true, false}) {
        std::ostringstream out;
        uint64_t virtualNs = 0;
        Progress progress(out, 1000, terminal, [&virtualNs] { return virtualNs += 1000; });
        progress.Update(500);
        EXPECT_NO_THROW(progress.Update(2500));
        progress.Finish();
        EXPECT_NE(out.str().find("100%"), std::string::npos) << out.str();
        EXPECT_EQ(out.str().find("250%"), std::string::npos) << out.str();
        if (terminal) {
            EXPECT_NE(out.str().find("[" + std::string(40, '#') + "]"), std::string::npos) << out.str();
        }
    }
}

}  // namespace
}  // namespace orvane::tools
