// A hostile device: a scripted target at id 1 whose every connection, step
// by step, comes from the input (answer or not, any phase in any order, any
// byte count, REQ held, BSY held, the bus dropped mid-byte, pauses), on a
// port of any kind, so that every link mode's block transfers meet it. The
// bus scan talks to it first; then a few ordinary requests do. With
// failures, a transfer may also fail once inside the handshake of one of
// its bytes: every line let go, the phase changed with REQ up, or BSY held
// after the byte.
//
// Provoked checks: a device that leaves a data phase inside a block the link
// has in flight, or asks for bytes past it, puts the link out of step, which
// the machine reports as a link underrun or overrun; the link cannot tell
// beforehand. A device that never drops REQ after a status or message byte
// (or changes the phase under a byte with REQ up) has ACK let go under it
// all the same, as the byte read must end (the driver then ends the
// request). These three are the device's to provoke; every other check, and
// every contract check, must stay quiet whatever the device does, and every
// request must end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane::fuzz {

int RunHostileDevice(const uint8_t* data, size_t size, bool failures);

}  // namespace orvane::fuzz
