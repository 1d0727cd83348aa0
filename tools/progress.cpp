#include "tools/progress.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "tools/text_format.h"

namespace orvane::tools {
namespace {

constexpr int kDefaultColumns = 80;
constexpr size_t kMostBarWidth = 40;
constexpr size_t kLeastBarWidth = 10;
constexpr int kPlainStep = 10;  // percent between plain lines

// "1.2 MB/s, 0:42 left": the rate so far, and the time left at it. Once
// the bytes moved reach the estimate (a transfer may move more than it
// guessed) nothing is left.
std::string RateAndTimeLeft(uint64_t done, uint64_t total, double seconds) {
    if (done == 0 || seconds <= 0) {
        return "-";
    }
    const double rate = static_cast<double>(done) / seconds;
    const uint64_t rest = done < total ? total - done : 0;
    const auto left = static_cast<uint64_t>(static_cast<double>(rest) / rate + 0.5);
    return fmt::format("{}, {}:{:02} left", HumanRate(rate), left / 60, left % 60);
}

}  // namespace

int StderrColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    if (const char* columns = std::getenv("COLUMNS")) {
        int value = 0;
        const auto [end, ec] = std::from_chars(columns, columns + std::strlen(columns), value);
        if (ec == std::errc{} && *end == '\0' && value > 0) {
            return value;
        }
    }
    return kDefaultColumns;
}

Progress::Progress(std::ostream& out, uint64_t totalBytes, bool terminal,
                   std::function<uint64_t()> virtualNow, std::function<int()> columns)
    : out_(out), total_(totalBytes), terminal_(terminal), virtualNow_(std::move(virtualNow)),
      columns_(std::move(columns)), virtualStart_(virtualNow_ ? virtualNow_() : 0),
      hostStart_(std::chrono::steady_clock::now()) {}

void Progress::Update(uint64_t doneBytes) {
    // A transfer may end past its estimate; the bar never runs past full.
    const int percent =
        total_ == 0 ? 100 : static_cast<int>(std::min(doneBytes, total_) * 100 / total_);
    if (percent == shownPercent_) {
        return;
    }
    // Plain output gets one line per tenth crossed.
    if (!terminal_ && shownPercent_ >= 0 && percent / kPlainStep == shownPercent_ / kPlainStep) {
        return;
    }
    shownPercent_ = percent;
    const double hostSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - hostStart_).count();
    const std::string amount =
        fmt::format("{:3}% {} of {}", percent, HumanSize(doneBytes), HumanSize(total_));
    const std::string hostRate = "host " + RateAndTimeLeft(doneBytes, total_, hostSeconds);
    // On a real port there is no machine clock: the host's alone.
    const std::string virtualRate =
        virtualNow_
            ? "virtual " + RateAndTimeLeft(doneBytes, total_,
                                           static_cast<double>(virtualNow_() - virtualStart_) / 1e9)
            : std::string();
    const std::string rates = virtualRate.empty() ? hostRate : virtualRate + "; " + hostRate;
    if (!terminal_) {
        out_ << fmt::format("{}  {}\n", amount, rates);
        return;
    }
    // The last column stays empty: a terminal that wraps there would put
    // the next redraw on a line of its own.
    const size_t room = static_cast<size_t>(std::max(columns_(), 1) - 1);
    // What fits beside a bar, the least first to go.
    const std::string texts[] = {amount + "  " + rates,
                                 amount + "  " + (virtualRate.empty() ? hostRate : virtualRate),
                                 amount};
    std::string line;
    for (const std::string& text : texts) {
        // "[bar] text"
        if (kLeastBarWidth + 3 + text.size() <= room) {
            const size_t width = std::min(kMostBarWidth, room - 3 - text.size());
            const size_t filled = static_cast<size_t>(percent) * width / 100;
            line = fmt::format("[{}{}] {}", std::string(filled, '#'),
                               std::string(width - filled, '.'), text);
            break;
        }
    }
    if (line.empty()) {
        line = amount.substr(0, room);
    }
    // Blanks over what is left of a longer line before it.
    const size_t drawn = line.size();
    if (line.size() < drawnWidth_) {
        line.append(std::min(drawnWidth_, room) - line.size(), ' ');
    }
    drawnWidth_ = drawn;
    out_ << '\r' << line << std::flush;
}

void Progress::Finish() {
    if (terminal_ && shownPercent_ >= 0) {
        out_ << '\n';
    }
    out_.flush();
}

}  // namespace orvane::tools
