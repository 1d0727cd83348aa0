// What the user-space backends can have of a kernel driver's footing: no
// interrupt masking, but the calling thread (the one that runs the driver's
// routines) at real-time priority, so that nothing but the kernel comes
// between two accesses of a handshake, and memory locked, so that no page
// fault stretches a masked stretch.
#pragma once

#include <string>

namespace orvane::hardware {

struct RealTimeFooting {
    // One line each, for --verbose: what was asked and what the system gave.
    std::string priority;
    std::string memory;
};

// Asks for both where the system permits; never fails.
RealTimeFooting TakeRealTimeFooting();

}  // namespace orvane::hardware
