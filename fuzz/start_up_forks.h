// The image server's cheap restart. Most of an input's time on the image is
// the driver's start-up (DriverEntry, find adapter, initialize, the bus
// scan), and the start-up depends only on the machine, which a target reads
// from the first bytes of its input. So the server keeps, for each machine
// met lately, a process that has started the driver on it and stopped right
// after the start-up's checks (a zygote), and runs each input of that
// machine in a fork of it: the same state, byte for byte, as a fresh
// start-up gives, at the cost of a fork.
//
// Each input first runs in a fork of the server itself, which reads the
// machine from the input and asks the server for a zygote of it (the input
// bytes read so far are its key): if there is one, the fork ends and the
// zygote forks a child for the input; if not, the fork starts the driver and
// becomes that machine's zygote. The child continues the target where the
// start-up left off, its input reader rebound to the new input at the same
// place, answers the client itself and ends; a child that breaks a check ends
// the whole server, as a breach in a fresh run does. The image's block
// counters of the start-up are kept by the zygote and added back for each
// child, so that every input counts what a fresh run would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"

namespace orvane::fuzz {

// In a target, between reading the machine from the input and starting the
// driver on it; outside a forking image server it does nothing.
class SharedStartUp {
public:
    // `alsoRead`: bytes of the input the machine depends on that `input`
    // itself did not read (a byte taken from the input's end).
    SharedStartUp(FuzzInput& input, std::span<const uint8_t> alsoRead);
    SharedStartUp(const SharedStartUp&) = delete;
    SharedStartUp& operator=(const SharedStartUp&) = delete;

    // After the start-up and its checks. In a zygote it returns once for
    // every input of its machine, each time in a child of its own, with
    // `input` reading that input from where the start-up stopped reading.
    void Resume();

private:
    FuzzInput& input_;
    bool zygote_ = false;
};

// The forking server's loop (fuzz/image_server.h): inputs from stdin, each
// run as above by `runInput`, until stdin ends. `mostZygotes`: how many
// machines' start-ups are kept at once (the least recently used goes first).
int ServeForkingFromStartUps(int (*runInput)(const uint8_t* data, size_t size), size_t mostZygotes);

}  // namespace orvane::fuzz
