// The progress bar as a user sees it: past its estimate it stays full and
// counts nothing left, on a terminal every redraw fits the width it has and
// overwrites the one before, and a log gets whole lines.
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "tools/progress.h"

namespace orvane::tools {
namespace {

// The redraws of a terminal's bar: what follows each carriage return.
std::vector<std::string> Redraws(const std::string& out)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string piece; std::getline(in, piece, '\r');) {
        if (!piece.empty()) lines.push_back(piece);
    }
    return lines;
}

size_t Count(const std::string& text, const std::string& word)
{
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
    return count;
}

TEST(ProgressBar, MoreThanTheTotalShowsAFullBar)
{
    for (const bool terminal : {true, false}) {
        std::ostringstream out;
        uint64_t virtualNs = 0;
        Progress progress(out, 1000, terminal, [&virtualNs] { return virtualNs += 1000; }, [] { return 200; });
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

// A soak or a copy that moves more than it planned has nothing left to go,
// in either clock: the time left never wraps around.
TEST(ProgressBar, PastTheEstimateNothingIsLeft)
{
    for (const bool terminal : {true, false}) {
        std::ostringstream out;
        uint64_t virtualNs = 0;
        Progress progress(out, 1000, terminal, [&virtualNs] { return virtualNs += 1'000'000; }, [] { return 200; });
        progress.Update(999);
        progress.Update(1700);
        progress.Finish();
        const std::string last = terminal ? Redraws(out.str()).back() : out.str().substr(out.str().rfind("100%"));
        EXPECT_NE(last.find(", 0:00 left; host "), std::string::npos) << last;
        EXPECT_EQ(Count(last, " left"), 2u) << last;
        EXPECT_EQ(Count(last, ", 0:00 left"), 2u) << "both clocks: " << last;
    }
}

TEST(ProgressBar, EachRedrawFitsTheTerminal)
{
    for (const int columns : {20, 40, 80, 120, 200}) {
        SCOPED_TRACE(columns);
        std::ostringstream out;
        uint64_t virtualNs = 0;
        Progress progress(out, 64ull << 20, true, [&virtualNs] { return virtualNs += 2'000'000; },
                          [columns] { return columns; });
        for (uint64_t done = 0; done <= 64ull << 20; done += 1 << 20) progress.Update(done);
        const std::string text = out.str();
        EXPECT_EQ(text.find('\n'), std::string::npos) << "a redraw in place, not a new line";
        const std::vector<std::string> redraws = Redraws(text);
        ASSERT_EQ(redraws.size(), 65u);
        for (const std::string& line : redraws) {
            EXPECT_LT(line.size(), static_cast<size_t>(columns)) << line;
            EXPECT_NE(line.find('%'), std::string::npos) << line;
        }
        if (columns >= 40) {
            EXPECT_NE(redraws.back().find("100% 64.0 MiB of 64.0 MiB"), std::string::npos) << redraws.back();
        }
        if (columns >= 120) {
            EXPECT_NE(redraws.back().find("; host "), std::string::npos) << "room for both clocks";
        }
        progress.Finish();
        EXPECT_EQ(out.str().back(), '\n');
    }
}

// Off a terminal: one whole line a tenth, no carriage returns, whatever the width.
TEST(ProgressBar, ALogGetsPlainLines)
{
    std::ostringstream out;
    uint64_t virtualNs = 0;
    Progress progress(out, 1000, false, [&virtualNs] { return virtualNs += 1000; }, [] { return 20; });
    for (uint64_t done = 0; done <= 1000; done += 10) progress.Update(done);
    progress.Finish();
    EXPECT_EQ(out.str().find('\r'), std::string::npos);
    std::istringstream in(out.str());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 11u) << out.str();
    EXPECT_EQ(lines.front().rfind("  0% 0 B of 1000 B  virtual -; host -", 0), 0u) << lines.front();
    EXPECT_EQ(lines.back().rfind("100% 1000 B of 1000 B  virtual ", 0), 0u) << lines.back();
}

}  // namespace
}  // namespace orvane::tools
