// A recording stand-in for the port driver services the link and controller
// layers call, for unit tests that run without the stand-in port driver.
// Stalls go to the attached port bus, so a ScriptedPort logs them in order
// with the port accesses; error-log entries are kept for inspection.
//
// Never link this together with orvane_host: both define the services.
#pragma once

#include <cstdint>
#include <vector>

namespace orvane::test {

struct LoggedError {
    void* adapter;
    void* srb;
    uint8_t pathId;
    uint8_t targetId;
    uint8_t lun;
    uint32_t errorCode;
    uint32_t uniqueId;

    friend bool operator==(const LoggedError&, const LoggedError&) = default;
};

// The entries made with ScsiPortLogError since the last clear.
std::vector<LoggedError>& FakeErrorLog();

}  // namespace orvane::test
