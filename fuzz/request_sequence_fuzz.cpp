// Random requests through the stand-in port driver on the default machine
// (with a smaller disk):
// any id but the adapter's, any LUN, any CDB, no data or data either way of
// any length the adapter takes, and now and then a bus reset. Each is sent
// as a class driver sends it (REQUEST SENSE after CHECK CONDITION, one retry
// after UNIT ATTENTION). The devices' reaction times carry a seeded jitter
// of up to 150 ns.
//
// Provoked checks: a buffer larger than what the device moves leaves the
// link's block in flight out of step with the target, which the machine
// reports as a link underrun (data in) or overrun (data out). The request
// itself says nothing about what the device will move, so these two are the
// input's to provoke; every other check, and every contract check, must stay
// quiet.
//
// With an image to compare (fuzz/compared_image.h) each input also runs on
// the image, under the same checks, and must show what the hosted build
// showed.

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "fuzz/compared_image.h"
#include "fuzz/driver_run.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/start_up_forks.h"

namespace {

using namespace orvane;

constexpr size_t kMostRequests = 8;
constexpr uint8_t kAdapterId = 7;
constexpr uint32_t kResetOneIn = 16;
constexpr uint64_t kDiskBytes = 1 << 20;
constexpr uint64_t kJitterStepNs = 50;  // up to 150 ns

size_t CdbLengthOf(uint8_t opcode, fuzz::FuzzInput& input)
{
    switch (opcode >> 5) {
    case 0:
        return 6;
    case 1:
    case 2:
        return 10;
    case 5:
        return 12;
    default: {
        // Reserved and vendor groups: the target alone knows; any length.
        constexpr size_t kLengths[] = {6, 10, 12, 16};
        return kLengths[input.Below(4)];
    }
    }
}

// A READ or WRITE may ask the device for up to 32 MiB, which the driver
// drains (or fills) through the link past the buffer: bounded, but seconds
// of host time per input. The block counts are cut to what fits in a few
// buffers, so that an input runs in milliseconds; the drained excess itself
// is still met, up to 255 blocks.
void CapBlockCount(std::vector<uint8_t>& cdb)
{
    constexpr uint8_t kRead6 = 0x08, kWrite6 = 0x0A, kRead10 = 0x28, kWrite10 = 0x2A, kVerify10 = 0x2F;
    if ((cdb[0] == kRead6 || cdb[0] == kWrite6) && cdb.size() == 6) {
        cdb[4] = static_cast<uint8_t>(cdb[4] == 0 ? 1 : cdb[4]);  // 0 would mean 256 blocks
    } else if ((cdb[0] == kRead10 || cdb[0] == kWrite10 || cdb[0] == kVerify10) && cdb.size() == 10) {
        cdb[7] = 0;
    }
}

// The input's requests on the hosted build (`image` null) or on the image;
// what they showed, when `observed`.
void RunSequence(const uint8_t* data, size_t size, const std::filesystem::path* image,
                 fuzz::Observables* observed)
{
    fuzz::FuzzInput input(data, size);
    sim::MachineConfig config = sim::DefaultMachineConfig();
    // The default disk's 64 MiB would be cleared for every input, most of the
    // time an input takes; a small one has the same paths.
    config.targets[0].sizeBytes = kDiskBytes;
    // A seeded jitter on every device's reactions, from the input's last
    // byte, so the requests also meet targets that are slow by a little. It
    // stays under one port access: longer ones outrun the link on purpose.
    const uint8_t last = size == 0 ? 0 : data[size - 1];
    for (sim::DeviceConfig& device : config.targets) {
        device.timing.jitterNs = uint64_t{last & 0x03u} * kJitterStepNs;
        device.timing.jitterSeed = last >> 2;
    }
    const uint8_t alsoRead[] = {last};
    fuzz::SharedStartUp startUp(input, alsoRead);
    fuzz::DriverRun run(config, image, observed);
    run.RequireClean("the start-up", {});
    // The scaled wait bounds of the fuzz build must still find the machine
    // as it is: the disk, the CD-ROM and the scanner.
    for (const auto& entry : run.Port().ScanResults()) {
        const bool expected = entry.lun == 0 && (entry.target == 0 || entry.target == 3 || entry.target == 5);
        fuzz::Require(entry.present == expected, "the bus scan did not find the default machine");
    }
    startUp.Resume();
    const uint32_t most = run.Port().MaximumTransferLength();
    for (size_t n = 0; n < kMostRequests && !input.Empty(); ++n) {
        if (input.Below(kResetOneIn) == 0) {
            run.Helpers().ResetBus();
            run.RequireClean("a bus reset", {});
            continue;
        }
        const uint8_t address = input.Byte();
        const uint8_t target = static_cast<uint8_t>(address % kAdapterId);
        const uint8_t lun = static_cast<uint8_t>((address >> 3) & 7);
        std::vector<uint8_t> cdb = {input.Byte()};
        const size_t length = CdbLengthOf(cdb[0], input);
        const std::vector<uint8_t> rest = input.Bytes(length - 1);
        cdb.insert(cdb.end(), rest.begin(), rest.end());
        cdb.resize(length, 0);
        CapBlockCount(cdb);

        const uint32_t direction = input.Below(3);
        const uint32_t bytes = input.Below(most + 1);
        const uint8_t seed = input.Byte();
        std::vector<uint8_t> buffer(bytes);
        host::Transfer transfer = host::Transfer::None();
        if (direction == 1) {
            transfer = host::Transfer::In(buffer);
        } else if (direction == 2) {
            for (size_t i = 0; i < buffer.size(); ++i) {
                buffer[i] = static_cast<uint8_t>(seed + i * 31);
            }
            transfer = host::Transfer::Out(buffer);
        }
        host::CommandResult result;
        try {
            result = run.Helpers().ExecuteCdb(target, lun, cdb, transfer);
        } catch (const std::invalid_argument& refused) {
            fuzz::Breach(std::string("a well-formed request refused: ") + refused.what());
        }
        fuzz::Require(!result.Ok() || direction == 0 || result.bytes == bytes,
                      "a success that did not move the whole buffer");
        run.RequireClean("a request", {sim::CheckKind::LinkUnderrun, sim::CheckKind::LinkOverrun});
        if (observed != nullptr) observed->Request(result, buffer);
    }
    if (observed != nullptr) observed->Finish(run.Machine(), run.Port(), run.AdapterLogId());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::RunComparing({data, size}, [&](const std::filesystem::path* image, fuzz::Observables* observed) {
        RunSequence(data, size, image, observed);
    });
    return 0;
}
