// An EPP block transfer moved in runs of plain handshakes instead of byte by
// byte.
//
// Byte by byte, each EPP data cycle of a block goes through the port, the
// link's FIFO and the controller's DMA handshake, and the settling before
// the next access wakes every device for each REQ and ACK edge the target
// makes. While the one target connected meets every acknowledgement with its
// next byte and REQ before the next access, and no other device has anything
// timed to do, every access of the block does the same: the target records
// the byte acknowledged at the access before, drops REQ, sees ACK drop and
// raises REQ for its next byte; the access then moves that byte across the
// link and acknowledges it. A run of such accesses is moved at once here,
// each part left as the per-byte path leaves it: the clock, the recent
// accesses, the data phase record, the target's timing, the controller's
// latch and the link's FIFO. An observer is shown each access's events as
// the per-byte path shows them (observers see only the events, never the
// machine). Whatever a run cannot prove plain (a byte whose REQ comes late,
// the step's last byte, jitter, another device due, any part in another
// state) is left to the per-byte path.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "sim/adapter/adapter_link.h"
#include "sim/adapter/controller.h"
#include "sim/adapter/parallel_port.h"
#include "sim/scsi/target_engine.h"
#include "sim/machine/wiring.h"

namespace orvane::sim {

class BlockRun {
public:
    using Targets = std::array<std::unique_ptr<TargetEngine>, 8>;

    // The devices on the adapter's bus are the targets alone: no other
    // initiator, nothing holding the bus.
    BlockRun(Wiring& wiring, Controller& controller, AdapterLink& link, ParallelPort& port,
             const Targets& targets)
        : wiring_(wiring), controller_(controller), link_(link), port_(port), targets_(targets) {}

    // The next accesses are EPP data reads (writes) of port, each period
    // after the last, with interrupts masked: moves as many of them as a run
    // allows, at most count, and returns how many (0: the next access takes
    // the per-byte path).
    uint32_t Read(uint16_t port, uint8_t* buffer, uint32_t count, uint64_t period);
    uint32_t Write(uint16_t port, const uint8_t* buffer, uint32_t count, uint64_t period);
    // Bytes moved in runs so far.
    uint64_t Moved() const { return moved_; }

private:
    // The one target not at rest.
    TargetEngine* Connected() const;
    // Accesses that pass before any device acts on its own, at most count.
    uint32_t AccessesBeforeNextWake(uint32_t count, uint64_t period) const;
    // The events of one access of a run: the target's record of the byte
    // acknowledged by the access before, at ackAt, then the link's EPP
    // data cycle moving the access's own byte, and the access, at `at`.
    void Show(const TargetEngine& target, uint16_t port, bool write, uint64_t ackAt, uint64_t at,
              uint8_t acknowledged, uint8_t moved) const;

    Wiring& wiring_;
    Controller& controller_;
    AdapterLink& link_;
    ParallelPort& port_;
    const Targets& targets_;
    uint64_t moved_ = 0;
};

}  // namespace orvane::sim
