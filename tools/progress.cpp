#include "tools/progress.h"

#include <algorithm>
#include <fmt/format.h>

#include "tools/text_format.h"

namespace orvane::tools {
namespace {

constexpr int kBarWidth = 40;
constexpr int kPlainStep = 10;  // percent between plain lines

// "1.2 MB/s, 0:42 left": decimal units as dd shows rates; the time left at
// the rate so far.
std::string RateAndTimeLeft(uint64_t done, uint64_t total, double seconds)
{
    if (done == 0 || seconds <= 0) {
        return "-";
    }
    const double rate = static_cast<double>(done) / seconds;
    const auto left = static_cast<uint64_t>(static_cast<double>(total - done) / rate + 0.5);
    const std::string rateText = rate >= 1e6 ? fmt::format("{:.1f} MB/s", rate / 1e6)
                                             : fmt::format("{:.1f} kB/s", rate / 1e3);
    return fmt::format("{}, {}:{:02} left", rateText, left / 60, left % 60);
}

}  // namespace

Progress::Progress(std::ostream& out, uint64_t totalBytes, bool terminal, std::function<uint64_t()> virtualNow)
    : out_(out),
      total_(totalBytes),
      terminal_(terminal),
      virtualNow_(std::move(virtualNow)),
      virtualStart_(virtualNow_ ? virtualNow_() : 0),
      hostStart_(std::chrono::steady_clock::now())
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
    const double hostSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - hostStart_).count();
    std::string rates = fmt::format("host {}", RateAndTimeLeft(doneBytes, total_, hostSeconds));
    if (virtualNow_) {
        const double virtualSeconds = static_cast<double>(virtualNow_() - virtualStart_) / 1e9;
        rates = fmt::format("virtual {}; {}", RateAndTimeLeft(doneBytes, total_, virtualSeconds), rates);
    }
    if (terminal_) {
        const int filled = percent * kBarWidth / 100;
        // Padded, so that a shorter line leaves nothing of the longer one before it.
        out_ << fmt::format("\r[{}{}] {:3}% {} of {}  {:<60}", std::string(filled, '#'),
                            std::string(kBarWidth - filled, '.'), percent, HumanSize(doneBytes), HumanSize(total_),
                            rates)
             << std::flush;
    } else {
        out_ << fmt::format("{:3}% {} of {}  {}\n", percent, HumanSize(doneBytes), HumanSize(total_), rates);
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
