// The scripted target: plays the script of each connection in turn (the last
// one again for every later connection), whatever the initiator does.
#pragma once

#include "sim/scsi/target_engine.h"

namespace orvane::sim {

class ScriptedTarget final : public TargetEngine {
public:
    ScriptedTarget(Wiring& wiring, uint8_t id, const DeviceConfig& config)
        : TargetEngine(wiring, id, config.timing), scripts_(config.scripts) {}

    DeviceKind Kind() const override { return DeviceKind::Scripted; }

private:
    std::vector<Step> NextConnection() override {
        if (scripts_.empty()) return Script::Good().Steps();
        const size_t i = next_ < scripts_.size() ? next_++ : scripts_.size() - 1;
        return scripts_[i].Steps();
    }

    std::vector<Script> scripts_;
    size_t next_ = 0;
};

}  // namespace orvane::sim
