#include "image/call_budget.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "platform/hosted/port_bus.h"

namespace orvane::image {
namespace {

std::optional<uint64_t> Now() {
    hosted::PortBus* bus = hosted::AttachedPortBus();
    return bus != nullptr ? bus->NowNs() : std::nullopt;
}

std::string Seconds(double seconds) {
    return seconds >= 1 ? fmt::format("{:g} s", seconds) : fmt::format("{:g} ms", seconds * 1000);
}

}  // namespace

CallBudget::CallBudget(uc_engine* uc, Budget budget)
    : uc_(uc), budget_(budget), watcher_([this] { Watch(); }) {}

CallBudget::~CallBudget() { StopWatching(); }

void CallBudget::StopWatching() {
    if (!watcher_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_one();
    watcher_.join();
    quit_ = false;
}

void CallBudget::WatchAgain() {
    if (!watcher_.joinable()) watcher_ = std::thread([this] { Watch(); });
}

void CallBudget::Set(Budget budget) {
    std::lock_guard lock(mutex_);
    budget_ = budget;
}

void CallBudget::Start() {
    const auto now = Now();
    virtualDeadline_ = now && *now <= UINT64_MAX - budget_.virtualNs ? *now + budget_.virtualNs : UINT64_MAX;
    spent_ = BudgetSpent::None;
    {
        std::lock_guard lock(mutex_);
        armed_ = true;
        ++generation_;
    }
    wake_.notify_one();
}

void CallBudget::End() {
    std::lock_guard lock(mutex_);
    armed_ = false;
}

void CallBudget::Progress() {
    // Only this thread counts; the watcher only sees the count move. A plain
    // store keeps the port access free of a locked instruction.
    const uint64_t count = progress_.load(std::memory_order_relaxed) + 1;
    progress_.store(count, std::memory_order_relaxed);
    if (count % kClockEvery != 0) return;
    if (spent_.load(std::memory_order_relaxed) != BudgetSpent::None) return;
    const auto now = Now();
    if (now && *now > virtualDeadline_) {
        spent_ = BudgetSpent::VirtualTime;
        uc_emu_stop(uc_);
    }
}

std::string CallBudget::Describe(BudgetSpent spent) const {
    if (spent == BudgetSpent::VirtualTime) {
        return fmt::format("{} of the machine's time", Seconds(static_cast<double>(budget_.virtualNs) / 1e9));
    }
    return fmt::format("{} of host time with no port access or service call",
                       Seconds(static_cast<double>(budget_.quiet.count()) / 1e3));
}

void CallBudget::Watch() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(mutex_);
    uint64_t seen = 0;
    Clock::time_point since = Clock::now();
    uint64_t generation = 0;
    while (!quit_) {
        if (!armed_) {
            wake_.wait(lock, [&] { return armed_ || quit_; });
            continue;
        }
        const uint64_t now = progress_.load(std::memory_order_relaxed);
        if (generation != generation_ || now != seen) {
            generation = generation_;
            seen = now;
            since = Clock::now();
        } else if (Clock::now() - since >= budget_.quiet) {
            // The engine stops between translation blocks; the caller finds
            // out why from Spent().
            spent_ = BudgetSpent::QuietTime;
            uc_emu_stop(uc_);
            armed_ = false;
            continue;
        }
        wake_.wait_for(lock, std::max(budget_.quiet / 8, std::chrono::milliseconds(1)));
    }
}

}  // namespace orvane::image
