// A second initiator: once the clock passes its start time it waits for a
// free bus, arbitrates with its own id, and if it wins holds the bus (BSY and
// SEL, selecting nobody) for a while before letting go. The device that holds
// BSY for a hung target is the same idea with no arbitration.
#pragma once

#include "sim/machine/machine_config.h"
#include "sim/machine/wiring.h"

namespace orvane::sim {

class RivalInitiator final : public Agent {
public:
    // SCSI arbitration delay: from asserting BSY to looking at the ids.
    static constexpr uint64_t kArbitrationDelayNs = 2'400;
    static constexpr uint64_t kBusFreeDelayNs = 800;

    RivalInitiator(Wiring& wiring, const RivalConfig& config)
        : wiring_(wiring), config_(config) {
        wake = config.arbitrateAtNs;
    }
    void React(uint64_t t) override;

private:
    enum class Stage : uint8_t { Waiting, Arbitrating, Holding, Done };
    Wiring& wiring_;
    RivalConfig config_;
    Stage stage_ = Stage::Waiting;
    uint64_t freeSince_ = 0;  // the bus is free at power-on
    bool wasFree_ = true;
    uint64_t busyAt_ = kNever;
    uint64_t until_ = 0;
};

// Asserts BSY from a device of no id until a given time.
class BusHolder final : public Agent {
public:
    explicit BusHolder(Wiring& wiring) : wiring_(wiring) {}
    void Hold(uint64_t until);
    void React(uint64_t t) override;

private:
    Wiring& wiring_;
    uint64_t until_ = 0;
};

}  // namespace orvane::sim
