#include "sim/scsi/rogue_agent.h"

#include <algorithm>

namespace orvane::sim {
namespace {

constexpr uint16_t kPhaseLines = line::kMsg | line::kCd | line::kIo;

}  // namespace

RogueAgent::RogueAgent(Wiring& wiring, const RogueConfig& config, uint64_t now)
    : wiring_(wiring), config_(config), armedAt_(now + config.armAfterNs), last_(wiring.bus.Lines()) {
    config_.occurrence = std::max<uint32_t>(config_.occurrence, 1);
    wake = armedAt_;
}

bool RogueAgent::Happened(uint16_t lines) const {
    const auto rose = [&](uint16_t line) { return (lines & line) && !(last_ & line); };
    switch (config_.event) {
    case RogueConfig::Event::Time: return true;
    case RogueConfig::Event::ReqRising: return rose(line::kReq);
    case RogueConfig::Event::AckRising: return rose(line::kAck);
    case RogueConfig::Event::SelRising: return rose(line::kSel);
    case RogueConfig::Event::BsyRising: return rose(line::kBsy);
    case RogueConfig::Event::PhaseChange:
        return (lines & line::kBsy) && (last_ & line::kBsy) && (lines & kPhaseLines) != (last_ & kPhaseLines);
    case RogueConfig::Event::BusFree:
        return !(lines & (line::kBsy | line::kSel)) && (last_ & (line::kBsy | line::kSel));
    }
    return false;
}

void RogueAgent::Stop() {
    wiring_.bus.Set(Slot::Rogue, 0, false, 0);
    stage_ = Stage::Done;
    wake = kNever;
}

void RogueAgent::React(uint64_t t) {
    switch (stage_) {
    case Stage::Watching: {
        const uint16_t lines = wiring_.bus.LinesExcept(Slot::Rogue);
        const bool armed = t >= armedAt_;
        const bool happened = armed && Happened(lines);
        last_ = lines;
        if (!armed) {
            wake = armedAt_;
            return;
        }
        if (!happened || ++seen_ < config_.occurrence) return;
        stage_ = Stage::Delaying;
        until_ = t + config_.delayNs;
        [[fallthrough]];
    }
    case Stage::Delaying:
        if (t < until_) {
            wake = until_;
            return;
        }
        wiring_.bus.Set(Slot::Rogue, config_.lines, config_.drivesData, config_.data);
        stage_ = Stage::Asserting;
        until_ = t + std::max<uint64_t>(config_.holdNs, 1);
        wake = until_;
        return;
    case Stage::Asserting:
        if (t < until_) {
            wake = until_;
            return;
        }
        wiring_.bus.Set(Slot::Rogue, 0, false, 0);
        stage_ = Stage::Done;
        return;
    case Stage::Done:
        return;
    }
}

}  // namespace orvane::sim
