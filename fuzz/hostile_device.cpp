// The hostile device's run, for its two fuzz targets (fuzz/hostile_device.h).
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "fuzz/hostile_device.h"

#include "fuzz/compared_image.h"
#include "fuzz/driver_run.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/start_up_forks.h"

namespace {

using namespace orvane;

constexpr uint8_t kDeviceId = 1;
constexpr uint32_t kMostScripts = 4;
constexpr uint32_t kMostSteps = 16;
constexpr uint32_t kMostDataBytes = 1200;  // past two blocks
constexpr uint32_t kMostCommandBytes = 17;
constexpr uint32_t kMostRequests = 4;

constexpr sim::PortKind kPortKinds[] = {sim::PortKind::Spp, sim::PortKind::Split, sim::PortKind::Ps2,
                                        sim::PortKind::Epp};
constexpr scsi::BusPhase kPhases[] = {scsi::BusPhase::DataOut, scsi::BusPhase::DataIn,     scsi::BusPhase::Command,
                                     scsi::BusPhase::Status,  scsi::BusPhase::MessageOut, scsi::BusPhase::MessageIn};

scsi::BusPhase PhaseFrom(fuzz::FuzzInput& input) { return kPhases[input.Below(std::size(kPhases))]; }

constexpr sim::HandshakeFailure kFailures[] = {sim::HandshakeFailure::DropAll, sim::HandshakeFailure::ChangePhase,
                                               sim::HandshakeFailure::DropReqHoldBsy};

// One transfer in four fails once inside the handshake of one of its bytes.
void FailsNowAndThen(fuzz::FuzzInput& input, sim::Script& script, uint32_t count)
{
    if (input.Below(4) != 0) return;
    const uint32_t byte = input.Below(count + 1);
    script.FailAt(byte, kFailures[input.Below(std::size(kFailures))]);
}

sim::Script ScriptFrom(fuzz::FuzzInput& input, bool failures)
{
    sim::Script script;
    const uint32_t steps = input.Below(kMostSteps + 1);
    for (uint32_t i = 0; i < steps; ++i) {
        switch (input.Below(11)) {
        case 0:
            script.Answer();
            break;
        case 1:
            script.Ignore();
            break;
        case 2:
            script.Command(input.Below(kMostCommandBytes + 1));
            break;
        case 3: {
            const scsi::BusPhase phase = PhaseFrom(input);
            const uint32_t count = input.Below(kMostDataBytes + 1);
            script.Receive(phase, count);
            if (failures) FailsNowAndThen(input, script, count);
            break;
        }
        case 4: {
            const scsi::BusPhase phase = PhaseFrom(input);
            const uint32_t count = input.Below(kMostDataBytes + 1);
            const uint8_t seed = input.Byte();
            std::vector<uint8_t> bytes(count);
            for (uint32_t b = 0; b < count; ++b) {
                bytes[b] = static_cast<uint8_t>(seed + b * 7);
            }
            script.Send(phase, std::move(bytes));
            if (failures) FailsNowAndThen(input, script, count);
            break;
        }
        case 5:
            script.ShowPhase(PhaseFrom(input));
            break;
        case 6:
            script.HoldReq(PhaseFrom(input));
            break;
        case 7:
            // Up to about 65 ms: past the driver's short waits, within its long ones.
            script.Wait(uint64_t{input.Word()} * 1000);
            break;
        case 8:
            script.HoldBusy();
            break;
        case 9:
            script.BusFree();
            break;
        default:
            script.DropOff();
            break;
        }
    }
    return script;
}

struct Ask {
    std::vector<uint8_t> cdb;
    uint32_t in = 0;
    uint32_t out = 0;
};

const Ask kAsks[] = {
    {{0x00, 0, 0, 0, 0, 0}, 0, 0},              // TEST UNIT READY
    {{0x12, 0, 0, 0, 36, 0}, 36, 0},            // INQUIRY
    {{0x03, 0, 0, 0, 18, 0}, 18, 0},            // REQUEST SENSE
    {{0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512, 0},   // READ(10), one block
    {{0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}, 1024, 0},  // READ(10), two blocks
    {{0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 0, 512},   // WRITE(10), one block
};

// The input on the hosted build (`image` null) or on the image; what it
// showed, when `observed`.
void RunOn(const uint8_t* data, size_t size, bool failures, const std::filesystem::path* image,
           fuzz::Observables* observed)
{
    fuzz::FuzzInput input(data, size);
    sim::MachineConfig config;
    config.ports.push_back(sim::PortConfig{.base = 0x378, .kind = kPortKinds[input.Below(4)], .adapter = true});
    sim::DeviceConfig device;
    device.kind = sim::DeviceKind::Scripted;
    const uint32_t scripts = 1 + input.Below(kMostScripts);
    for (uint32_t i = 0; i < scripts; ++i) {
        device.scripts.push_back(ScriptFrom(input, failures));
    }
    config.targets[kDeviceId] = device;

    const std::initializer_list<sim::CheckKind> provoked = {
        sim::CheckKind::LinkUnderrun, sim::CheckKind::LinkOverrun, sim::CheckKind::AckReleasedBeforeReqDrop};
    fuzz::SharedStartUp startUp(input, {});
    fuzz::DriverRun run(config, image, observed);
    run.RequireClean("the bus scan", provoked);
    startUp.Resume();
    const uint32_t requests = 1 + input.Below(kMostRequests);
    for (uint32_t n = 0; n < requests; ++n) {
        const Ask& ask = kAsks[input.Below(std::size(kAsks))];
        std::vector<uint8_t> buffer(ask.in + ask.out, 0x5A);
        const host::Transfer transfer = ask.in   ? host::Transfer::In(buffer)
                                        : ask.out ? host::Transfer::Out(buffer)
                                                  : host::Transfer::None();
        const host::CommandResult result = run.Helpers().ExecuteCdb(kDeviceId, 0, ask.cdb, transfer);
        fuzz::Require(!result.Ok() || result.bytes == buffer.size(), "a success that did not move the whole buffer");
        run.RequireClean("a request", provoked);
        if (observed != nullptr) observed->Request(result, buffer);
    }
    if (observed != nullptr) observed->Finish(run.Machine(), run.Port(), run.AdapterLogId());
}

}  // namespace

namespace orvane::fuzz {

int RunHostileDevice(const uint8_t* data, size_t size, bool failures)
{
    RunComparing({data, size}, [&](const std::filesystem::path* image, Observables* observed) {
        RunOn(data, size, failures, image, observed);
    });
    return 0;
}

}  // namespace orvane::fuzz
