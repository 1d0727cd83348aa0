// A rogue device on a bus slot of its own: once armed it watches the bus for
// one chosen event (a rising edge of REQ, ACK, SEL or BSY, a change of phase,
// bus free, or only the passing of time), and at its n-th occurrence, after a
// delay, breaks the bus's rules once: it asserts RST, BSY or SEL (or several,
// I/O with SEL and ids on the data lines for a reselection of the
// initiator) for a while, as a glitch or held, then lets go for good. What
// the initiator and the targets then do is theirs: the rogue only makes the
// lines.
#pragma once

#include <cstdint>

#include "sim/scsi/scsi_bus.h"
#include "sim/machine/wiring.h"

namespace orvane::sim {

struct RogueConfig {
    enum class Event : uint8_t { Time, ReqRising, AckRising, SelRising, BsyRising, PhaseChange, BusFree };
    Event event = Event::Time;
    uint32_t occurrence = 1;      // the n-th event after arming (at least the first)
    uint64_t armAfterNs = 0;      // from the moment it is let loose
    uint64_t delayNs = 0;         // from the event to the lines
    uint16_t lines = line::kRst;  // RST, BSY, SEL, I/O: what it asserts
    bool drivesData = false;      // and the data lines, with
    uint8_t data = 0;             // these ids
    uint64_t holdNs = 30;         // for how long
};

class RogueAgent final : public Agent {
public:
    RogueAgent(Wiring& wiring, const RogueConfig& config, uint64_t now);
    void React(uint64_t t) override;
    // It has asserted its lines and let go.
    bool Done() const { return stage_ == Stage::Done; }
    // Called off: it lets go of whatever it asserts and watches no more.
    void Stop();

private:
    enum class Stage : uint8_t { Watching, Delaying, Asserting, Done };
    bool Happened(uint16_t lines) const;

    Wiring& wiring_;
    RogueConfig config_;
    uint64_t armedAt_;
    Stage stage_ = Stage::Watching;
    uint16_t last_;
    uint32_t seen_ = 0;
    uint64_t until_ = 0;
};

}  // namespace orvane::sim
