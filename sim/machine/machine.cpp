#include "sim/machine/machine.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "sim/adapter/adapter_link.h"
#include "sim/adapter/block_run.h"
#include "sim/adapter/controller.h"
#include "sim/devices/disk.h"
#include "sim/devices/device_kinds.h"
#include "sim/machine/discipline_checks.h"
#include "sim/adapter/parallel_port.h"
#include "sim/machine/port_bases.h"
#include "sim/scsi/rival_initiator.h"
#include "sim/scsi/rogue_agent.h"
#include "sim/machine/wiring.h"

namespace orvane::sim {

namespace {
// At 0x3BC the EPP registers would be the display adapter's 0x3BF and 0x3C0:
// a port there has the first three registers only.
constexpr uint16_t kDisplayAdjacentBase = 0x3BC;
constexpr unsigned kDisplayAdjacentRegisters = 3;

constexpr unsigned RegistersAt(uint16_t base) {
    return base == kDisplayAdjacentBase ? kDisplayAdjacentRegisters : kPortRegisters;
}

void Validate(const MachineConfig& config) {
    for (size_t i = 0; i < config.ports.size(); ++i) {
        const PortConfig& p = config.ports[i];
        if (!IsParallelPortBase(p.base))
            throw MachineError(fmt::format("no parallel port can sit at 0x{:x}", p.base));
        if (p.base == kDisplayAdjacentBase && p.kind == PortKind::Epp)
            throw MachineError("no EPP port can sit at 0x3bc: its EPP data register would be 0x3c0, "
                               "the display adapter's");
        for (size_t j = 0; j < i; ++j)
            if (config.ports[j].base == p.base)
                throw MachineError(fmt::format("two ports at 0x{:x}", p.base));
    }
    if (config.rival && config.rival->id > 7) throw MachineError("the rival's SCSI id must be 0 to 7");
    for (const DeviceConfig& d : config.targets)
        if (d.kind != DeviceKind::None && (d.luns < 1 || d.luns > 8))
            throw MachineError("a target has 1 to 8 logical units");
}
size_t IndexOf(uint16_t base) {
    size_t i = 0;
    while (kParallelPortBases[i] != base) ++i;
    return i;
}

// The adapter the driver's probe meets first carries the machine's devices;
// the bases are in probe order.
std::optional<size_t> FirstAdapter(const MachineConfig& config) {
    std::optional<size_t> first;
    for (const PortConfig& p : config.ports)
        if (p.adapter && (!first || IndexOf(p.base) < *first)) first = IndexOf(p.base);
    return first;
}
}  // namespace

// Another adapter of the machine: its controller on a SCSI bus of its own,
// with no device on it.
struct OtherAdapter {
    OtherAdapter(Wiring& machine, uint16_t base)
        : wiring(machine), controller(wiring), link(wiring, controller, base) {
        wiring.AddAgent(&controller);
        wiring.AddAgent(&link);
        wiring.Sync();
    }
    Wiring wiring;
    Controller controller;
    AdapterLink link;
};

class MachineState {
public:
    explicit MachineState(const MachineConfig& cfg)
        : config(cfg), controller(wiring), holder(wiring), discipline(wiring) {
        Validate(config);
        wiring.AddAgent(&controller);
        const std::optional<size_t> first = FirstAdapter(config);
        for (const PortConfig& p : config.ports) {
            const size_t i = IndexOf(p.base);
            AdapterLink* adapter = nullptr;
            Wiring* portWiring = &wiring;
            if (p.adapter && first && i == *first) {
                link = std::make_unique<AdapterLink>(wiring, controller, p.base);
                wiring.AddAgent(link.get());
                adapter = link.get();
                adapterBase = p.base;
                adapterIndex = i;
            } else if (p.adapter) {
                others.push_back(std::make_unique<OtherAdapter>(wiring, p.base));
                adapter = &others.back()->link;
                portWiring = &others.back()->wiring;
                otherWiring[i] = portWiring;
            }
            auto port = std::make_unique<ParallelPort>(*portWiring, p, adapter, config.ioCycleNs);
            byIndex[i] = port.get();
            discipline.Watch(i, port.get());
            ports.push_back(std::move(port));
        }
        for (uint8_t id = 0; id < config.targets.size(); ++id) {
            const DeviceConfig& d = config.targets[id];
            const DeviceKindRow& kind = DeviceKindOf(d.kind);
            if (!kind.build) {
                continue;
            }
            targets[id] = kind.build(wiring, id, d);
            if (auto* disk = dynamic_cast<Disk*>(targets[id].get())) {
                disks.push_back(disk);
            }
            wiring.AddAgent(targets[id].get());
        }
        if (config.rival) {
            rival = std::make_unique<RivalInitiator>(wiring, *config.rival);
            wiring.AddAgent(rival.get());
        }
        ioCycleNs = config.ioCycleNs;
        plainBase = adapterBase;
        plainRegisters = RegistersAt(adapterBase);
        plainPort = byIndex[adapterIndex];
        plainCounts = counters.SlotCounts(adapterIndex);
        plainTouched = discipline.TouchedFlag(adapterIndex);
        if (link && config.blockRuns && !rival)
            blockRun = std::make_unique<BlockRun>(wiring, controller, *link, *plainPort, targets);
        Replan();
        wiring.Sync();
    }

    // Where a port number lands: one of the three bases' registers (index
    // and offset), or nowhere.
    bool Locate(uint16_t port, size_t& index, unsigned& offset) const {
        // The adapter's port first: nearly every access goes there.
        offset = static_cast<unsigned>(port - adapterBase) & 0xFFFFu;
        if (offset < plainRegisters) {
            index = adapterIndex;
            return true;
        }
        for (index = 0; index < kParallelPortBases.size(); ++index) {
            offset = static_cast<unsigned>(port - kParallelPortBases[index]) & 0xFFFFu;
            if (offset < RegistersAt(kParallelPortBases[index])) return true;
        }
        return false;
    }

    [[gnu::noinline]] void Foreign(uint16_t port, bool write) {
        counters.CountAt(AccessCounters::kOther, port & 7u, write ? AccessKind::OutByte : AccessKind::InByte);
        discipline.Foreign(port, write);
    }

    // Devices catch up with the clock only before an access that can see
    // them or act on them; what an access changes settles at the next one,
    // timed at the access that made the change.
    //
    // The plain path: a register of the adapter's port, interrupts masked,
    // no observer. Every check still holds there, since a masked access to a
    // parallel-port register breaks none of the machine's access rules; the
    // rest (foreign ports, unmasked accesses, tracing) takes the full path.
    //
    // The data, status and control registers need no call on the plain path
    // unless devices are due; everything else there (EPP cycles, settling)
    // leaves it by a tail call, so the common access saves no registers.
    [[gnu::always_inline]] uint8_t Read(uint16_t port, AccessKind kind) {
        wiring.now += ioCycleNs;
        PortAccess& noted = wiring.NoteAccess(port, 0xFF, false);
        const unsigned offset = static_cast<uint16_t>(port - plainBase);
        if (offset < plainReach) [[likely]] {
            ++plainCounts[offset * AccessCounters::kKinds + static_cast<size_t>(kind)];
            if (wiring.Due() || offset > lpt::kControl) [[unlikely]]
                return ReadSettled(offset, noted);
            wiring.Settled();
            const uint8_t value = plainPort->Read(offset);
            noted.value = value;
            return value;
        }
        return ReadFull(port, kind, noted);
    }

    [[gnu::always_inline]] void Write(uint16_t port, uint8_t value, AccessKind kind) {
        wiring.now += ioCycleNs;
        const PortAccess& noted = wiring.NoteAccess(port, value, true);
        const unsigned offset = static_cast<uint16_t>(port - plainBase);
        if (offset < plainReach) [[likely]] {
            ++plainCounts[offset * AccessCounters::kKinds + static_cast<size_t>(kind)];
            *plainTouched = true;
            // The data latch reaches no device until a strobe, so a data
            // write does not make the devices catch up.
            if (offset == lpt::kData) return plainPort->Write(lpt::kData, value);
            if (wiring.Due() || offset != lpt::kControl) [[unlikely]]
                return WriteSettled(offset, value);
            wiring.Settled();
            return plainPort->Write(lpt::kControl, value);
        }
        WriteFull(port, value, kind, noted);
    }

    [[gnu::noinline]] uint8_t ReadSettled(unsigned offset, PortAccess& noted) {
        wiring.Sync();
        const uint8_t value = plainPort->Read(offset);
        noted.value = value;
        return value;
    }

    [[gnu::noinline]] void WriteSettled(unsigned offset, uint8_t value) {
        wiring.Sync();
        plainPort->Write(offset, value);
    }

    [[gnu::noinline]] uint8_t ReadFull(uint16_t port, AccessKind kind, PortAccess& noted) {
        size_t index;
        unsigned offset;
        uint8_t value = 0xFF;
        if (!Locate(port, index, offset)) {
            Foreign(port, false);
        } else {
            counters.CountAt(index, offset, kind);
            if (!discipline.Masked()) discipline.Unmasked(port, false);
            if (ParallelPort* p = byIndex[index]) {
                WiringOf(index).Sync();
                value = p->Read(offset);
            }
        }
        noted.value = value;
        if (wiring.observer) wiring.observer->OnPortAccess(noted);
        return value;
    }

    [[gnu::noinline]] void WriteFull(uint16_t port, uint8_t value, AccessKind kind,
                                     const PortAccess& noted) {
        size_t index;
        unsigned offset;
        if (!Locate(port, index, offset)) {
            Foreign(port, true);
        } else {
            counters.CountAt(index, offset, kind);
            if (!discipline.Masked()) discipline.Unmasked(port, true);
            if (ParallelPort* p = byIndex[index]) {
                discipline.Touched(index);
                Wiring& w = WiringOf(index);
                if (offset != lpt::kData) w.Sync();
                p->Write(offset, value);
            }
        }
        if (wiring.observer) wiring.observer->OnPortAccess(noted);
    }

    // String accesses: EPP block transfers in runs where they can be, byte
    // by byte where not. Runs need the adapter's EPP data register with
    // interrupts masked, where the plain and the observed path do the same
    // but for the events, and the targets alone on the bus.
    bool MayRun(uint16_t port) const {
        return blockRun && discipline.Masked() && !holderAttached && rogues.empty() &&
               lateRivals.empty() && port == adapterBase + lpt::kEppData;
    }

    void ReadString(uint16_t port, uint8_t* buffer, uint32_t count) {
        uint32_t i = 0;
        while (i < count) {
            if (MayRun(port)) {
                const uint32_t n = blockRun->Read(port, buffer + i, count - i, ioCycleNs);
                if (n > 0) {
                    plainCounts[lpt::kEppData * AccessCounters::kKinds +
                                static_cast<size_t>(AccessKind::InString)] += n;
                    i += n;
                    continue;
                }
            }
            buffer[i++] = Read(port, AccessKind::InString);
        }
    }

    void WriteString(uint16_t port, const uint8_t* buffer, uint32_t count) {
        uint32_t i = 0;
        while (i < count) {
            if (MayRun(port)) {
                const uint32_t n = blockRun->Write(port, buffer + i, count - i, ioCycleNs);
                if (n > 0) {
                    plainCounts[lpt::kEppData * AccessCounters::kKinds +
                                static_cast<size_t>(AccessKind::OutString)] += n;
                    *plainTouched = true;
                    i += n;
                    continue;
                }
            }
            Write(port, buffer[i++], AccessKind::OutString);
        }
    }

    // The wiring of the port at this index: the machine's, or another
    // adapter's bus, whose clock is brought up to the machine's first.
    Wiring& WiringOf(size_t index) {
        Wiring* other = otherWiring[index];
        if (!other) return wiring;
        other->now = wiring.now;
        return *other;
    }

    // Whether the next access may take the plain path; recomputed whenever
    // the mask or the observer changes, so the access path makes one compare.
    void Replan() {
        const bool plain = discipline.Masked() && wiring.observer == nullptr && plainPort != nullptr;
        plainReach = plain ? plainRegisters : 0;
    }

    void MaskChanged(bool nowMasked) {
        discipline.MaskChanged(nowMasked);
        Replan();
    }

    void MaskIs(bool masked) {
        discipline.MaskIs(masked);
        Replan();
    }

    MachineConfig config;
    Wiring wiring;
    Controller controller;
    std::unique_ptr<AdapterLink> link;
    std::vector<std::unique_ptr<OtherAdapter>> others;
    std::array<Wiring*, 3> otherWiring{};
    std::vector<std::unique_ptr<ParallelPort>> ports;
    std::array<ParallelPort*, 3> byIndex{};
    uint16_t adapterBase = kParallelPortBases[0];
    size_t adapterIndex = 0;
    std::array<std::unique_ptr<TargetEngine>, 8> targets;
    std::vector<Disk*> disks;
    std::unique_ptr<RivalInitiator> rival;
    BusHolder holder;
    bool holderAttached = false;
    // Rogues and rivals let loose, kept for the machine's life: the wiring
    // holds them.
    std::vector<std::unique_ptr<RogueAgent>> rogues;
    std::vector<std::unique_ptr<RivalInitiator>> lateRivals;
    AccessCounters counters;
    DisciplineChecks discipline;

    // The plain path: the adapter's port (or the first base when there is no
    // adapter), for the offsets below plainReach: its registers while the
    // plain path is open, none while it is not.
    unsigned plainReach = 0;
    uint16_t plainBase = kParallelPortBases[0];
    unsigned plainRegisters = kPortRegisters;
    ParallelPort* plainPort = nullptr;
    uint64_t* plainCounts = nullptr;
    bool* plainTouched = nullptr;
    uint64_t ioCycleNs = 0;
    std::unique_ptr<BlockRun> blockRun;
};

Machine::Machine(const MachineConfig& config) : state_(std::make_unique<MachineState>(config)) {}

Machine::~Machine() {
    for (Disk* d : state_->disks) d->Flush();
}

uint8_t Machine::InByte(uint16_t port) { return state_->Read(port, AccessKind::InByte); }

void Machine::OutByte(uint16_t port, uint8_t value) {
    state_->Write(port, value, AccessKind::OutByte);
}

uint16_t Machine::InWord(uint16_t port) {
    const uint8_t low = state_->Read(port, AccessKind::InWord);
    const uint8_t high = state_->Read(static_cast<uint16_t>(port + 1), AccessKind::InWord);
    return static_cast<uint16_t>(low | (high << 8));
}

void Machine::InBytes(uint16_t port, uint8_t* buffer, uint32_t count) {
    state_->ReadString(port, buffer, count);
}

void Machine::OutBytes(uint16_t port, const uint8_t* buffer, uint32_t count) {
    state_->WriteString(port, buffer, count);
}

void Machine::SettlingPause() { state_->wiring.now += state_->config.pauseNs; }

hosted::PortBus::PauseClock Machine::Pauses() {
    return {.now = &state_->wiring.now, .pauseNs = state_->config.pauseNs};
}

void Machine::CountdownLoop(uint32_t turns) {
    state_->wiring.now += uint64_t{turns} * state_->config.turnNs;
}

void Machine::Stall(uint32_t microseconds) {
    state_->wiring.now += uint64_t{microseconds} * 1000;
    state_->wiring.checks.RecordStall(microseconds);
}

void Machine::InterruptMaskChanged(bool masked) { state_->MaskChanged(masked); }

void Machine::InterruptMaskIs(bool masked) { state_->MaskIs(masked); }

void Machine::InterruptMaskViolated(hosted::MaskViolation violation) {
    if (violation == hosted::MaskViolation::MaskedWhileMasked)
        state_->wiring.Violate(CheckKind::MaskedWhileMasked, "interrupts masked while already masked");
    else
        state_->wiring.Violate(CheckKind::UnmaskedWhileUnmasked, "interrupts unmasked while not masked");
}

hosted::DataPhaseRecord* Machine::DataPhases() {
    // The targets catch up first, so a byte already due is in the record.
    state_->wiring.Sync();
    return &state_->wiring.dataPhases;
}

uint64_t Machine::Now() const { return state_->wiring.now; }

std::optional<uint64_t> Machine::NowNs() { return Now(); }

void Machine::Idle(uint64_t nanoseconds) { Advance(nanoseconds); }

uint64_t Machine::TakeLongestMaskedNs() { return state_->wiring.checks.TakeLongestMaskedNs(); }

void Machine::Advance(uint64_t nanoseconds) {
    state_->wiring.now += nanoseconds;
    state_->wiring.Sync();
}

void Machine::AttachObserver(Observer* observer) {
    state_->wiring.observer = observer;
    for (auto& other : state_->others) other->wiring.observer = observer;
    state_->Replan();
}

const CheckReport& Machine::Checks() const {
    state_->wiring.Sync();
    return state_->wiring.checks;
}

const AccessCounters& Machine::Counters() const { return state_->counters; }

const MachineConfig& Machine::Config() const { return state_->config; }

uint64_t Machine::BytesMovedInRuns() const {
    return state_->blockRun ? state_->blockRun->Moved() : 0;
}

Target* Machine::TargetAt(int id) {
    if (id < 0 || id >= static_cast<int>(state_->targets.size())) return nullptr;
    state_->wiring.Sync();
    return state_->targets[static_cast<size_t>(id)].get();
}

void Machine::HoldBusBusy(uint64_t nanoseconds) {
    state_->wiring.Sync();
    // The holder joins the bus the first time it is needed.
    if (!state_->holderAttached) {
        state_->wiring.AddAgent(&state_->holder);
        state_->holderAttached = true;
    }
    state_->holder.Hold(state_->wiring.now + nanoseconds);
    state_->wiring.Sync();
}

void Machine::CallOffRogues() {
    state_->wiring.Sync();
    for (auto& rogue : state_->rogues) rogue->Stop();
    state_->wiring.Sync();
}

void Machine::LetRogueLoose(const RogueConfig& config) {
    state_->wiring.Sync();
    state_->rogues.push_back(std::make_unique<RogueAgent>(state_->wiring, config, state_->wiring.now));
    AttachDevice(state_->rogues.back().get());
}

void Machine::LetRivalLoose(RivalConfig config) {
    if (config.id > 7) throw MachineError("the rival's SCSI id must be 0 to 7");
    state_->wiring.Sync();
    config.arbitrateAtNs += state_->wiring.now;
    state_->lateRivals.push_back(std::make_unique<RivalInitiator>(state_->wiring, config));
    AttachDevice(state_->lateRivals.back().get());
}

void Machine::AttachDevice(Agent* device) {
    state_->wiring.Sync();
    state_->wiring.AddAgent(device);
    state_->wiring.Rescheduled(device->wake);
}

void Machine::Flush() {
    std::string failures;
    for (Disk* d : state_->disks)
        if (!d->Flush()) {
            const std::string fault = d->TakeFault();
            failures += (failures.empty() ? "" : "; ") + fault;
        }
    if (!failures.empty()) throw MachineError(failures);
}

std::vector<std::string> Machine::TakeImageFaults() {
    std::vector<std::string> faults;
    for (Disk* d : state_->disks)
        if (std::string fault = d->TakeFault(); !fault.empty()) faults.push_back(std::move(fault));
    return faults;
}

}  // namespace orvane::sim
