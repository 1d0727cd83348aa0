// A miniport small enough to misbehave on purpose: its registration record,
// its HwFindAdapter answer and its HwStartIo are knobs a test sets before it
// loads the miniport into the stand-in port driver.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/scsi_port_interface.h"
#include "tests/support/scripted_port.h"

namespace orvane::test {

// The adapter record this miniport registers.
struct FakeAdapter {
    uint32_t words[16];
};

struct FakeUnit {
    uint32_t words[4];
};

// What the fake's target does with one execute SRB (sets SrbStatus and
// ScsiStatus, fills data in); the default answers SUCCESS with no data.
using TargetBehaviour = std::function<void(SCSI_REQUEST_BLOCK& srb)>;

struct FakeMiniport {
    // Generation and registration record.
    bool earlier = false;
    std::function<void(HW_INITIALIZATION_DATA_EARLIER& common)> editRegistration;
    // HwFindAdapter: findResult at every call, and Again set at the first
    // againCalls calls.
    ULONG findResult = SP_RETURN_FOUND;
    int againCalls = 0;
    int findCalls = 0;
    std::function<void(PORT_CONFIGURATION_INFORMATION_EARLIER& config)> editConfiguration;
    // HwStartIo: the default runs `target`, then RequestComplete and NextRequest.
    std::function<void(PVOID adapter, PSCSI_REQUEST_BLOCK srb)> startIo;
    TargetBehaviour target;
    // HwResetBus: the default completes everything on the bus and asks for more.
    std::function<void(PVOID adapter, ULONG pathId)> resetBus;
    int resetCalls = 0;

    // What the port driver handed in.
    bool adapterRecordZeroAtFind = false;
    std::vector<uint8_t> configurationAtFind;  // the record's bytes as pre-filled
    const char* argumentString = nullptr;
    bool argumentStringNull = true;
    int initializeCalls = 0;
    std::vector<SCSI_REQUEST_BLOCK> started;  // every SRB HwStartIo saw, as it arrived

    FakeMiniport();
    ~FakeMiniport();
};

// The DriverEntry of the fake: fills the record of the chosen generation and
// returns ScsiPortInitialize's status.
NTSTATUS ORVANE_STDCALL FakeDriverEntry(PVOID driverObject, PVOID argument2);

// Completes the SRB the way the real driver's engine does: status set, then
// RequestComplete, then NextRequest.
void CompleteAndAskForNext(PVOID adapter, PSCSI_REQUEST_BLOCK srb, UCHAR status);

// A scripted port with a clock, as the simulated machine has one: stalls
// and the port driver's idle waits move it.
class ClockedPort : public ScriptedPort {
public:
    void Stall(uint32_t microseconds) override {
        ScriptedPort::Stall(microseconds);
        now += uint64_t{microseconds} * 1000;
    }
    std::optional<uint64_t> NowNs() override { return now; }
    void Idle(uint64_t nanoseconds) override {
        now += nanoseconds;
        idled += nanoseconds;
    }

    uint64_t now = 0;
    uint64_t idled = 0;  // of it, the port driver's waits
};

}  // namespace orvane::test
