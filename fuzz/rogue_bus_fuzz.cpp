// A rogue device on the bus beside a disk: once the driver is up, on a port of
// any kind, a rogue is let loose that at a chosen bus event (a rising edge of
// REQ, ACK, SEL or BSY, a change of phase, bus free) or moment asserts RST,
// BSY or SEL, or two of them, or reselects the initiator (SEL and I/O with
// its id and another's on the data lines), once, for 30 ns to about 30 ms;
// BSY at a rising SEL is a device answering another id's selection. Or a
// second initiator arbitrates as another id and holds the bus. Meanwhile a
// block is written and read. Then the rogue is called off (the rival lets
// go by itself), and a block written to the disk must read back unchanged
// within three tries, with a bus reset between them: whatever the rogue
// did, the driver and the disk come back.
//
// Provoked checks: the rogue's lines meet the driver's handshakes, its
// arbitration and its blocks mid-way, so a reset between the driver's look
// at REQ and its ACK leaves the ACK without a REQ (or the target's REQ drop
// before the ACK's release); BSY or SEL raised by the rogue as the driver
// raises SEL is a bus owned by another; RST held as the driver begins to
// arbitrate is arbitration during a reset (the driver looks at BSY and SEL
// alone); a block in flight when the target leaves puts the link out of
// step; a reset as a data byte is acknowledged can leave its data read
// before it was valid; the rogue's own SEL, held over ids on the data lines
// that are no selection of the driver's, has the targets see a selection two
// of them answer. Every other check and every contract check, the
// data check of every request among them, must stay quiet, and every
// request must end.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz/driver_run.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"

namespace {

using namespace orvane;

constexpr uint8_t kDiskId = 0;
constexpr uint32_t kBlockSize = 512;
constexpr uint32_t kDiskBlocks = 64;
constexpr uint32_t kMostOccurrence = 64;
constexpr uint32_t kMostHoldDoublings = 20;  // 30 ns up to about 31 ms
constexpr uint64_t kShortestHoldNs = 30;
constexpr int kTriesAfterwards = 3;
// Longer than a rival takes to win a free bus and let go of it again.
constexpr uint64_t kRivalDoneNs = 40'000'000;
constexpr uint64_t kMostRivalHoldNs = 30'000'000;
// The initiator's id on this machine, and so the one a reselection names.
constexpr uint8_t kInitiatorId = 7;

constexpr sim::PortKind kPortKinds[] = {sim::PortKind::Spp, sim::PortKind::Split, sim::PortKind::Ps2,
                                        sim::PortKind::Epp};
constexpr sim::RogueConfig::Event kEvents[] = {
    sim::RogueConfig::Event::Time,      sim::RogueConfig::Event::ReqRising,   sim::RogueConfig::Event::AckRising,
    sim::RogueConfig::Event::SelRising, sim::RogueConfig::Event::BsyRising,   sim::RogueConfig::Event::PhaseChange,
    sim::RogueConfig::Event::BusFree};
constexpr uint16_t kLines[] = {sim::line::kRst, sim::line::kBsy, sim::line::kSel,
                               sim::line::kBsy | sim::line::kSel, sim::line::kRst | sim::line::kBsy,
                               sim::line::kSel | sim::line::kIo};

sim::RogueConfig RogueFrom(fuzz::FuzzInput& input)
{
    sim::RogueConfig rogue;
    rogue.event = kEvents[input.Below(std::size(kEvents))];
    rogue.occurrence = 1 + input.Below(kMostOccurrence);
    rogue.armAfterNs = uint64_t{input.Word()} * 100;
    rogue.delayNs = input.Word();
    rogue.lines = kLines[input.Below(std::size(kLines))];
    if (rogue.lines & sim::line::kIo) {
        // A reselection: the initiator's id and the rogue's own, at a bus
        // free, as a reselection comes. Over a target's data the ids would
        // be a fight on the data lines that only the bus's parity shows,
        // which the machine's bus does not keep per device.
        rogue.event = sim::RogueConfig::Event::BusFree;
        rogue.drivesData = true;
        rogue.data = static_cast<uint8_t>((1u << kInitiatorId) | (1u << input.Below(kInitiatorId)));
    }
    rogue.holdNs = kShortestHoldNs << input.Below(kMostHoldDoublings + 1);
    return rogue;
}

sim::RivalConfig RivalFrom(fuzz::FuzzInput& input)
{
    sim::RivalConfig rival;
    rival.id = static_cast<uint8_t>(1 + input.Below(kInitiatorId - 1));  // neither the disk's nor ours
    rival.arbitrateAtNs = uint64_t{input.Word()} * 100;
    rival.holdNs = std::min<uint64_t>(uint64_t{input.Word()} * 500, kMostRivalHoldNs);
    return rival;
}

std::vector<uint8_t> Block(uint8_t seed)
{
    std::vector<uint8_t> block(kBlockSize);
    for (uint32_t i = 0; i < kBlockSize; ++i) block[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 7));
    return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::FuzzInput input(data, size);
    sim::MachineConfig config;
    config.ports.push_back(sim::PortConfig{.base = 0x378, .kind = kPortKinds[input.Below(4)], .adapter = true});
    sim::DeviceConfig disk;
    disk.kind = sim::DeviceKind::Disk;
    disk.sizeBytes = kDiskBlocks * kBlockSize;
    disk.timing = sim::DefaultTiming(sim::DeviceKind::Disk);
    config.targets[kDiskId] = disk;

    fuzz::DriverRun run(config);
    run.RequireClean("the start-up", {});
    const std::initializer_list<sim::CheckKind> provoked = {
        sim::CheckKind::AckWithoutReq,        sim::CheckKind::AckReleasedBeforeReqDrop,
        sim::CheckKind::SelWhileBusOwned,     sim::CheckKind::ArbitrationDuringReset,
        sim::CheckKind::LinkUnderrun,         sim::CheckKind::LinkOverrun,
        sim::CheckKind::DataTakenBeforeValid, sim::CheckKind::SelectionAnsweredTwice};

    host::ClassHelpers& helpers = run.Helpers();
    const uint32_t lba = input.Below(kDiskBlocks);
    const std::vector<uint8_t> during = Block(input.Byte());
    if (input.Below(4) == 0) {
        run.Machine().LetRivalLoose(RivalFrom(input));
    } else {
        run.Machine().LetRogueLoose(RogueFrom(input));
    }
    const host::CommandResult write = helpers.Write(kDiskId, lba, during, kBlockSize);
    fuzz::Require(!write.Ok() || write.bytes == kBlockSize, "a write that succeeded short");
    const host::ReadResult read = helpers.Read(kDiskId, lba, 1, kBlockSize);
    fuzz::Require(!read.command.Ok() || read.data.size() == kBlockSize, "a read that succeeded short");
    run.RequireClean("requests meeting the rogue", provoked);

    run.Machine().CallOffRogues();
    run.Machine().Advance(kRivalDoneNs);
    const std::vector<uint8_t> after = Block(static_cast<uint8_t>(input.Byte() ^ 0xA5));
    bool back = false;
    for (int attempt = 0; attempt < kTriesAfterwards && !back; ++attempt) {
        if (attempt != 0) helpers.ResetBus();
        const host::CommandResult rewrite = helpers.Write(kDiskId, lba, after, kBlockSize);
        const host::ReadResult reread = helpers.Read(kDiskId, lba, 1, kBlockSize);
        back = rewrite.Ok() && reread.command.Ok() && reread.data == after;
    }
    fuzz::Require(back, "once the rogue let go, a block written did not read back within three tries");
    run.RequireClean("requests after the rogue", {});
    return 0;
}
