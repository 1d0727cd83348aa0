// The scripted target's program: a table of bus-level steps that a test
// writes to make a target do anything a target can, in any order, including
// what a well-behaved target never does.
//
// A script is written as a chain of calls that reads like the exchange it
// plays, for example
//     Script().Answer().Command().Status(0x02).Message(0x00).BusFree()
// Every step runs in virtual time with the target's own timing knobs
// (selection delay, per-byte delay); Wait() inserts a pause of its own.
// A script that does not start with Answer or Ignore answers first; one that
// runs out of steps frees the bus.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "scsi/bus_phase.h"

namespace orvane::sim {

enum class StepKind : uint8_t {
    Answer,        // wait to be selected, raise BSY after the selection delay, wait for SEL to drop
    Ignore,        // never answer selection (the script ends there)
    Command,       // take a CDB: count bytes, or as many as the opcode's group asks when count is 0
    Receive,       // take count bytes in the given phase (data out, message out)
    Send,          // give bytes in the given phase (data in, status, message in)
    ShowPhase,     // drive the phase lines without raising REQ
    HoldReq,       // raise REQ in the given phase and never drop it, whatever ACK does
    Wait,          // do nothing for nanoseconds
    HoldBusy,      // keep BSY and the phase lines as they are forever: the target hangs
    BusFree,       // release every line: the exchange ends normally
    DropOff,       // release every line at once, in the middle of whatever was going on
};

// How a target fails once inside the handshake of a byte (with REQ and ACK
// both asserted, or as ACK drops), and then hangs or leaves.
enum class HandshakeFailure : uint8_t {
    DropAll,         // every line let go at once: the byte is not sent or taken
    ChangePhase,     // the phase lines change with REQ still up, and stay so
    DropReqHoldBsy,  // the byte ends as it should, then BSY is held for ever
};

struct Step {
    StepKind kind = StepKind::BusFree;
    scsi::BusPhase phase = scsi::BusPhase::DataIn;
    uint32_t count = 0;          // Command, Receive
    uint64_t nanoseconds = 0;    // Wait
    std::vector<uint8_t> bytes;  // Send
    // Send, Receive in a data phase: the target's block latency comes before
    // each 512 bytes. Off for data that does not come from the medium.
    bool blockLatency = true;
    // Send, Receive: the handshake of this byte (counted from 0) fails.
    std::optional<uint32_t> failAtByte;
    HandshakeFailure failure = HandshakeFailure::DropAll;
};

class Script {
public:
    // Answer selection.
    Script& Answer();
    // Never answer selection.
    Script& Ignore();
    // Take the CDB; with no count, as many bytes as the opcode's group code says.
    Script& Command(uint32_t count = 0);
    // Data in: give these bytes.
    Script& DataIn(std::vector<uint8_t> bytes);
    // Data in: give count bytes of a known pattern (byte i is i & 0xFF).
    Script& DataInPattern(uint32_t count);
    // Data out: take count bytes.
    Script& DataOut(uint32_t count);
    // Status phase with this status byte.
    Script& Status(uint8_t status);
    // Message in with these bytes (COMMAND COMPLETE is 0x00, DISCONNECT 0x04,
    // an extended message starts with 0x01).
    Script& Message(std::initializer_list<uint8_t> bytes);
    // Ask for message out and take count bytes.
    Script& MessageOut(uint32_t count = 1);
    // Any phase, any bytes, for what the named steps do not cover.
    Script& Send(scsi::BusPhase phase, std::vector<uint8_t> bytes);
    Script& Receive(scsi::BusPhase phase, uint32_t count);
    Script& ShowPhase(scsi::BusPhase phase);
    Script& HoldReq(scsi::BusPhase phase);
    Script& Wait(uint64_t nanoseconds);
    Script& HoldBusy();
    Script& BusFree();
    Script& DropOff();
    // The last step, a Send or a Receive, fails inside the handshake of that
    // byte (a byte past its end: it never fails).
    Script& FailAt(uint32_t byte, HandshakeFailure how);

    // Answer, take the CDB, status, COMMAND COMPLETE, bus free.
    static Script Good(uint8_t status = 0x00);

    const std::vector<Step>& Steps() const { return steps_; }

private:
    Script& Add(Step step);
    std::vector<Step> steps_;
};

}  // namespace orvane::sim
