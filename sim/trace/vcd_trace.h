// The machine's lines as a waveform: a VCD file (IEEE 1364 value change
// dump) for GTKWave and PulseView. The parallel port's data, control and
// status lines at the adapter's port, by their connector names and at the
// levels the cable carries; the SCSI bus's BSY SEL RST ATN MSG C/D I/O REQ
// ACK and DB0-7, 1 when asserted (the cable's active-low is left out).
// Every line is a 1-bit wire and there are no vectors: sigrok's VCD input
// stops at the first vector it meets (GTKWave groups the wires itself).
//
// The timescale is 1 us: one port access takes about that long, and a
// whole start-up of seconds stays a few million samples when sigrok
// expands it. Changes within one microsecond show the last of them; a
// REQ/ACK handshake or a strobe shows as a pulse of one tick.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sim/machine/observer.h"

namespace orvane::sim {

class VcdTrace final : public Observer {
public:
    // base: the port whose lines are shown (the adapter's).
    VcdTrace(std::ostream& out, uint16_t base);
    void OnPortAccess(const PortAccess& access) override;
    void OnLinkEvent(const LinkEvent& event) override;
    void OnBusEvent(const BusEvent& event) override;
    // Writes the changes still held and a last time stamp.
    void Finish();

private:
    struct Pulse {
        uint8_t wire;
        uint64_t tick;
    };
    void At(uint64_t time);
    void Set(uint8_t wire, bool level);
    void SetByte(uint8_t firstWire, uint8_t value);
    void PulseWire(uint8_t wire, bool active);
    void WriteTick();

    std::ostream& out_;
    uint16_t base_;
    bool started_ = false;
    uint64_t origin_ = 0;
    uint64_t tick_ = 0;         // the tick changes are gathered for
    uint64_t writtenTick_ = 0;  // the last tick written to the file
    bool anyWritten_ = false;
    std::vector<uint8_t> levels_;   // as written
    std::vector<uint8_t> pending_;  // as they will be at tick_
    std::vector<Pulse> pulses_;     // wires to return to their rest level
    std::vector<uint8_t> rest_;     // each wire's level when nothing drives it
};

}  // namespace orvane::sim
