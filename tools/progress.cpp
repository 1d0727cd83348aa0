#include "tools/progress.h"

#include <algorithm>
#include <fmt/format.h>

#include "tools/text_format.h"

namespace orvane::tools {
namespace {

constexpr int kBarWidth = 40;
constexpr int kPlainStep = 10;  // percent between plain lines

}  // namespace

Progress::Progress(std::ostream& out, uint64_t totalBytes, bool terminal)
    : out_(out), total_(totalBytes), terminal_(terminal)
{
}

void Progress::Update(uint64_t doneBytes)
{
    // A transfer may end past its estimate; the bar never runs past full.
    const int percent = total_ == 0 ? 100 : static_cast<int>(std::min(doneBytes, total_) * 100 / total_);
    if (percent == shownPercent_) {
        return;
    }
    // Plain output gets one line per tenth crossed.
    if (!terminal_ && shownPercent_ >= 0 && percent / kPlainStep == shownPercent_ / kPlainStep) {
        return;
    }
    shownPercent_ = percent;
    if (terminal_) {
        const int filled = percent * kBarWidth / 100;
        out_ << fmt::format("\r[{}{}] {:3}% {} of {}", std::string(filled, '#'), std::string(kBarWidth - filled, '.'),
                            percent, HumanSize(doneBytes), HumanSize(total_))
             << std::flush;
    } else {
        out_ << fmt::format("{:3}% {} of {}\n", percent, HumanSize(doneBytes), HumanSize(total_));
    }
}

void Progress::Finish()
{
    if (terminal_ && shownPercent_ >= 0) {
        out_ << '\n';
    }
    out_.flush();
}

}  // namespace orvane::tools
