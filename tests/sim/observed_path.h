// The plain access path and the observed one must not drift apart: a
// scenario run once with no observer and once with one attached from the
// start gives the same clock, the same cycles, the same exchanges at every
// target and the same checks.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "port_hand.h"
#include "sim/machine/machine.h"

namespace orvane::sim::testing {

// Sees every event and keeps nothing but a count, so that the observed path
// is taken everywhere and nothing else changes.
class CountingObserver final : public Observer {
public:
    void OnPortAccess(const PortAccess&) override { ++events; }
    void OnLinkEvent(const LinkEvent&) override { ++events; }
    void OnBusEvent(const BusEvent&) override { ++events; }
    uint64_t events = 0;
};

// What a run leaves behind, as text, so that two runs compare in one line
// and a difference shows where it is.
inline std::string Outcome(Machine& m) {
    std::ostringstream out;
    out << "now " << m.Now() << " cycles " << m.Counters().Cycles() << "\n";
    for (int id = 0; id < 8; ++id) {
        Target* t = m.TargetAt(id);
        if (!t) continue;
        for (const Exchange& e : t->Exchanges()) {
            out << "target " << id << " cdb";
            for (uint8_t b : e.command) out << ' ' << int(b);
            out << " in " << e.dataIn.size() << " out " << e.dataOut.size() << " status " << e.status
                << " msgout " << e.messageOut.size() << " msgin " << e.messageIn.size()
                << (e.ended ? " ended" : "") << "\n";
            for (uint8_t b : e.dataIn) out << int(b) << ',';
            for (uint8_t b : e.dataOut) out << int(b) << ';';
            out << "\n";
        }
    }
    const CheckReport& r = m.Checks();
    out << r.Summary() << "\n";
    for (const Breach& v : r.Records())
        out << CheckName(v.kind) << " at " << v.time << " by " << v.access.port << "/"
            << int(v.access.value) << "\n";
    for (uint64_t pulse : r.ResetPulses()) out << "rst " << pulse << "\n";
    out << "masked " << r.LongestMaskedNs() << " stall " << r.LongestStallUs() << "\n";
    return out.str();
}

// Runs the scenario on two machines of this config, the second observed;
// returns the plain run's outcome.
inline std::string ExpectSameObservedOrNot(const MachineConfig& config,
                                    const std::function<void(Machine&, PortHand&)>& scenario) {
    Machine plain(config);
    PortHand plainHand(plain, config.ports.empty() ? uint16_t{0x378} : config.ports[0].base);
    scenario(plain, plainHand);

    Machine observed(config);
    CountingObserver observer;
    observed.AttachObserver(&observer);
    PortHand observedHand(observed, config.ports.empty() ? uint16_t{0x378} : config.ports[0].base);
    scenario(observed, observedHand);
    observed.AttachObserver(nullptr);

    if (observed.Counters().Cycles() > 0) EXPECT_GT(observer.events, 0u) << "observed path taken";
    const std::string outcome = Outcome(plain);
    EXPECT_EQ(outcome, Outcome(observed));
    return outcome;
}

}  // namespace orvane::sim::testing
