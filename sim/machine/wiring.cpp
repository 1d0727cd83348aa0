#include "sim/machine/wiring.h"

#include <algorithm>

#include <fmt/format.h>

namespace orvane::sim {

namespace {
// A bus that keeps changing without time passing is a device bug; stop,
// rather than hang the host, and report it, so that no run that stopped
// here passes for a clean one.
constexpr int kMaxReactionsPerSettle = 1'000'000;
}  // namespace

void Wiring::Settle() {
    int round = 0;
    for (; round < kMaxReactionsPerSettle; ++round) {
        if (busSeen_ != bus.Generation()) {
            // Something changed: every device looks at the bus at this moment.
            busSeen_ = bus.Generation();
            for (Agent* agent : agents_) agent->React(eventTime_);
            continue;
        }
        Agent* due = nullptr;
        for (Agent* agent : agents_)
            if (agent->wake <= now && (!due || agent->wake < due->wake)) due = agent;
        if (!due) break;
        eventTime_ = std::max(eventTime_, due->wake);
        due->wake = kNever;
        due->React(eventTime_);
    }
    if (round == kMaxReactionsPerSettle)
        Violate(CheckKind::DevicesNeverSettle,
                fmt::format("{} reactions at {} ns and the bus still changes", round, eventTime_));
    nextWake_ = kNever;
    for (Agent* agent : agents_) nextWake_ = std::min(nextWake_, agent->wake);
    eventTime_ = now;
}

void Wiring::NoteRun(uint16_t port, std::span<const uint8_t> values, bool write, uint64_t period) {
    // Only the latest accesses stay in the ring.
    const size_t unkept = values.size() > kRing ? values.size() - kRing : 0;
    now += period * unkept;
    recentNext_ += unkept;
    for (size_t i = unkept; i < values.size(); ++i) {
        now += period;
        NoteAccess(port, values[i], write);
    }
    eventTime_ = now;
    nextWake_ = kNever;
    for (Agent* agent : agents_) nextWake_ = std::min(nextWake_, agent->wake);
}

void Wiring::Lengthen(uint64_t nanoseconds) {
    now += nanoseconds;
    if (machine_) return machine_->Lengthen(nanoseconds);
    if (recentNext_ > 0) recent_[(recentNext_ - 1) & (kRing - 1)].time = now;
}

void Wiring::Violate(CheckKind kind, std::string detail) {
    // The machine's wiring keeps the accesses a breach is quoted with.
    if (machine_) return machine_->Violate(kind, std::move(detail));
    Breach v;
    v.kind = kind;
    v.time = now;
    constexpr uint64_t n = CheckReport::kRecentAccesses;
    if (recentNext_ > 0) v.access = recent_[(recentNext_ - 1) & (kRing - 1)];
    const uint64_t first = recentNext_ > n + 1 ? recentNext_ - n - 1 : 0;
    for (uint64_t i = first; i + 1 < recentNext_; ++i) v.recent.push_back(recent_[i & (kRing - 1)]);
    v.detail = std::move(detail);
    checks.Record(std::move(v));
}

}  // namespace orvane::sim
