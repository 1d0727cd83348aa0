// What the targets moved in data phases, as they saw it on the SCSI bus: the
// bytes a target put on the bus for the initiator and the bytes it took from
// it, in order, since the port driver started the request or, when a target
// took the command again, since that last command phase. The machine keeps
// it; the stand-in port driver holds every request's buffer, length and
// status against it. Nothing is kept until the port driver starts its first
// request, so a machine driven by hand keeps no copy of its traffic.
#pragma once

#include <cstdint>
#include <vector>

namespace orvane::hosted {

struct DataPhaseRecord {
    std::vector<uint8_t> toInitiator;    // data in: each byte a target sent, once
    std::vector<uint8_t> fromInitiator;  // data out: each byte a target took, once
    // A block crossed the link out of step with the target (the link ran
    // past the end of its data, or handed over bytes it never asked for):
    // where in that block the target stopped is more than the link can tell.
    bool linkOutOfStep = false;
    // A target drove the data lines in a data-out phase, or listened in a
    // data-in one, or asked for data before it took a command: the bytes on
    // the bus were nobody's to send.
    bool targetOffProtocol = false;
    // A byte's handshake was cut short while the request ran (the bus was
    // reset, or the target let go of every line with REQ and ACK up): a
    // byte the adapter took as it happened may be one the target never
    // counts as sent or taken.
    bool byteCutShort = false;
    bool recording = false;

    // A new request: what came before is not its data.
    void Start() {
        toInitiator.clear();
        fromInitiator.clear();
        linkOutOfStep = false;
        targetOffProtocol = false;
        byteCutShort = false;
        recording = true;
    }

    // A target entered the command phase again: it starts the command over,
    // so only the data after this command phase is the request's. What went
    // wrong before still stands.
    void StartCommandOver() {
        toInitiator.clear();
        fromInitiator.clear();
    }
};

}  // namespace orvane::hosted
