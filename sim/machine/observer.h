// The machine's decoded trace, at three levels: the port accesses the
// processor makes, the link cycles the adapter sees in them, and the SCSI bus
// events the controller and the targets make. An observer sees all three in
// time order; with none attached the machine spends nothing on tracing.
#pragma once

#include <cstdint>

#include "scsi/bus_phase.h"

namespace orvane::sim {

enum class AccessKind : uint8_t {
    InByte,
    OutByte,
    InWord,     // counted as two byte cycles; traced as two InByte accesses
    InString,   // counted per byte; traced per byte
    OutString,
    KindCount,
};

struct PortAccess {
    uint64_t time = 0;  // virtual nanoseconds at the end of the cycle
    uint16_t port = 0;
    uint8_t value = 0;  // written, or read
    bool write = false;
};

enum class LinkEventKind : uint8_t {
    Address,        // the adapter latched an address byte (value)
    RegisterWrite,  // controller register reg written with value
    RegisterRead,   // controller register reg read once into the output byte (value)
    BlockStart,     // a block transfer began (value: the address byte)
    Priming,        // the first block-read strobe armed the read FIFO
    BlockEnd,       // a block transfer ended after length bytes
    EppAddress,     // EPP address cycle: EPP register reg chosen
    EppData,        // EPP data cycle on register reg, value moved (write tells the direction)
    EppTimeout,     // an EPP cycle with no device in EPP mode to answer it
    LinkIdle,       // nInit ended EPP mode and returned the link to idle
};

struct LinkEvent {
    uint64_t time = 0;
    LinkEventKind kind = LinkEventKind::Address;
    uint16_t base = 0;  // the parallel port
    uint8_t reg = 0;
    uint8_t value = 0;
    bool write = false;
    uint32_t length = 0;
};

enum class BusEventKind : uint8_t {
    Arbitration,    // id starts to arbitrate
    ArbitrationWon, // id won
    ArbitrationLost,
    Selection,      // SEL raised with data lines (value) naming initiator and target
    Selected,       // target id answered with BSY
    Phase,          // the target drove a new phase (phase)
    Byte,           // one byte moved in phase with its REQ/ACK handshake; dma tells who acknowledged
    BusFree,
    ResetAsserted,
    ResetReleased,  // length: how long RST was held, ns
};

struct BusEvent {
    uint64_t time = 0;
    BusEventKind kind = BusEventKind::BusFree;
    uint8_t id = 0;
    scsi::BusPhase phase = scsi::BusPhase::DataOut;
    uint8_t value = 0;
    bool dma = false;   // Byte: acknowledged by the controller's DMA rather than by hand
    uint64_t length = 0;
};

// An observer looks at the events and never acts on the machine from them:
// a block run (sim/block_run.h) shows a run's events once it has moved it.
class Observer {
public:
    virtual void OnPortAccess(const PortAccess& access) { (void)access; }
    virtual void OnLinkEvent(const LinkEvent& event) { (void)event; }
    virtual void OnBusEvent(const BusEvent& event) { (void)event; }

protected:
    ~Observer() = default;
};

// Which levels a text trace prints.
struct TraceLevels {
    bool ports = false;
    bool link = true;
    bool bus = true;
};

}  // namespace orvane::sim
