// What every part of the machine shares: the virtual clock, the SCSI bus, the
// observer, the checks with the recent accesses they quote, and the settling
// of devices that react to the bus and to the clock.
//
// Devices are advanced lazily: each says when it next wants to act (its wake
// time) and reacts to bus changes in zero time. Nothing runs between port
// accesses; before an access looks at or changes the adapter, Settle() lets
// every device catch up with the clock in the order of their wake times.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "platform/hosted/data_phase_record.h"
#include "sim/machine/checks.h"
#include "sim/machine/observer.h"
#include "sim/scsi/scsi_bus.h"

namespace orvane::sim {

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

class Agent {
public:
    // React to the bus as it is at time t (the agent's wake time, or the time
    // of the change that woke everyone). Set wake for the next timed action.
    virtual void React(uint64_t t) = 0;
    uint64_t wake = kNever;

protected:
    ~Agent() = default;
};

class Wiring {
public:
    Wiring() = default;
    // The wiring of another adapter's SCSI bus in the same machine: its own
    // bus and devices, the machine's checks. Its clock is set from the
    // machine's before each access to its port.
    explicit Wiring(Wiring& machine) : checks(machine.checks), machine_(&machine) {}
    Wiring(const Wiring&) = delete;
    Wiring& operator=(const Wiring&) = delete;

    uint64_t now = 0;  // virtual nanoseconds: the end of the latest access or pause
    ScsiBus bus;
    Observer* observer = nullptr;
    CheckReport& checks = ownChecks_;
    // The controller's DMA is acknowledging the byte now on the bus (for the trace).
    bool dmaHandshake = false;
    // Every data-phase byte the targets moved, for the port driver's data check.
    hosted::DataPhaseRecord dataPhases;
    // When the byte a target now offers became valid on the data lines.
    uint64_t dataValidSince = 0;

    void AddAgent(Agent* agent) { agents_.push_back(agent); }

    // Let every device catch up with `now`; cheap when nothing is due.
    void Sync() {
        if (Due()) Settle();
        eventTime_ = now;
    }
    // Some device has to catch up before the next access sees the bus.
    bool Due() const { return now >= nextWake_ || busSeen_ != bus.Generation(); }
    // Sync() when Due() is false.
    void Settled() { eventTime_ = now; }
    // The time of the reaction being run (the clock while accesses run).
    uint64_t EventTime() const { return eventTime_; }
    // A wake time changed outside React: recompute the next one.
    void Rescheduled(uint64_t wake) {
        if (wake < nextWake_) nextWake_ = wake;
    }
    void Settle();

    // Runs of accesses moved at once (sim/block_run.h). The bus changed
    // since the devices last looked at it.
    bool Unsettled() const { return busSeen_ != bus.Generation(); }
    // No device acts on its own before this time.
    uint64_t NextWake() const { return nextWake_; }
    // Accesses to one port, each period after the last, with these values:
    // the clock and the recent accesses as the access path notes them, and
    // the devices settled as the last access's own changes leave them.
    void NoteRun(uint16_t port, std::span<const uint8_t> values, bool write, uint64_t period);

    // The access path keeps the latest accesses for the checks to quote.
    PortAccess& NoteAccess(uint16_t port, uint8_t value, bool write) {
        auto& slot = recent_[recentNext_++ & (kRing - 1)];
        slot = PortAccess{.time = now, .port = port, .value = value, .write = write};
        return slot;
    }
    void Violate(CheckKind kind, std::string detail);
    // The access being made holds the bus this much longer (the port waits
    // for a peripheral that never answers): the clock, the machine's too for
    // another adapter's bus, and the access as noted end later.
    void Lengthen(uint64_t nanoseconds);

    void Emit(const BusEvent& event) {
        if (observer) observer->OnBusEvent(event);
    }
    void Emit(const LinkEvent& event) {
        if (observer) observer->OnLinkEvent(event);
    }

private:
    CheckReport ownChecks_;
    Wiring* machine_ = nullptr;  // set for another adapter's bus: breaches go there
    std::vector<Agent*> agents_;
    uint64_t nextWake_ = 0;
    uint64_t busSeen_ = ~0ull;
    uint64_t eventTime_ = 0;
    // The breaking access and the ones before it; a power of two so that the
    // access path does no division.
    static constexpr size_t kRing = 32;
    static_assert(kRing > CheckReport::kRecentAccesses);
    std::array<PortAccess, kRing> recent_{};
    uint64_t recentNext_ = 0;
};

}  // namespace orvane::sim
