// The simulated PC: I/O bus, parallel ports, the adapter with its 5380-family
// controller, the SCSI bus and its devices, on one virtual clock.
//
// The machine is a port bus: attach it with hosted::AttachPortBus and the
// hosted driver's port accesses, pauses, countdown loops and stalls reach it.
// It sees only what real hardware sees (port reads and writes, the passing of
// time, the processor's interrupt mask) and checks the driver from there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/hosted/port_bus.h"
#include "sim/machine/access_counters.h"
#include "sim/machine/checks.h"
#include "sim/machine/machine_config.h"
#include "sim/machine/observer.h"
#include "sim/scsi/rogue_agent.h"
#include "sim/scsi/script.h"
#include "sim/scsi/target.h"

namespace orvane::sim {

class Agent;
class MachineState;

class Machine final : public hosted::PortBus {
public:
    // Throws MachineError if the description is inconsistent or an image
    // cannot be opened or has the wrong size.
    explicit Machine(const MachineConfig& config);
    // Writes the images back.
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The processor's side.
    uint8_t InByte(uint16_t port) override;
    void OutByte(uint16_t port, uint8_t value) override;
    uint16_t InWord(uint16_t port) override;
    void InBytes(uint16_t port, uint8_t* buffer, uint32_t count) override;
    void OutBytes(uint16_t port, const uint8_t* buffer, uint32_t count) override;
    void SettlingPause() override;
    void CountdownLoop(uint32_t turns) override;
    void Stall(uint32_t microseconds) override;
    void InterruptMaskChanged(bool masked) override;
    void InterruptMaskIs(bool masked) override;
    void InterruptMaskViolated(hosted::MaskViolation violation) override;
    hosted::DataPhaseRecord* DataPhases() override;
    // A pause only lets the clock run: no device sees it until the next access.
    PauseClock Pauses() override;
    std::optional<uint64_t> NowNs() override;
    void Idle(uint64_t nanoseconds) override;
    uint64_t TakeLongestMaskedNs() override;

    // Virtual nanoseconds since power-on.
    uint64_t Now() const;
    // Let time pass with no access (for tests and tools between requests).
    void Advance(uint64_t nanoseconds);

    // nullptr detaches.
    void AttachObserver(Observer* observer);

    const CheckReport& Checks() const;
    const AccessCounters& Counters() const;
    const MachineConfig& Config() const;
    // String-access bytes moved in runs (sim/block_run.h) rather than byte
    // by byte: for the comparison of the two paths.
    uint64_t BytesMovedInRuns() const;

    // The device at a SCSI id, or nullptr.
    Target* TargetAt(int id);

    // Keep BSY asserted by a device of no id for this long from now, as a
    // hung device would.
    void HoldBusBusy(uint64_t nanoseconds);
    // Let a rogue device loose on the adapter's bus from now
    // (sim/rogue_agent.h); each one acts once; several may be loose.
    // Block runs stop, so that every byte meets it.
    void LetRogueLoose(const RogueConfig& config);
    // Every rogue let loose lets go of the bus and watches no more.
    void CallOffRogues();
    // A second initiator that arbitrates as its own id (sim/rival_initiator.h),
    // its start counted from now; block runs stop, as for a rogue.
    void LetRivalLoose(RivalConfig config);

    // A device of the caller's own on the adapter's bus (sim/wiring.h): it
    // reacts to every bus change and at its wake time, after the machine's
    // own devices, and block runs stop short of its wake as of theirs. It
    // must outlive the machine.
    void AttachDevice(Agent* device);

    // Make every image's writes durable. Throws MachineError naming the
    // image and the system's reason when one may not be. Also done by the
    // destructor, which has nobody to tell.
    void Flush();

    // What went wrong with the images since the last call (a write the file
    // refused, a failed flush, an image that changed size), one line each:
    // the reasons behind the MEDIUM ERRORs the disks answered.
    std::vector<std::string> TakeImageFaults();

private:
    std::unique_ptr<MachineState> state_;
};

}  // namespace orvane::sim
