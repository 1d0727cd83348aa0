// EPP block transfers in runs (sim/block_run.h) against the per-byte path:
// each scenario runs on two machines of one config, runs on and runs off,
// and both must leave the same clock, access counts, recent accesses as the
// checks quote them, checks, data phase record, exchanges at every target,
// bytes read and trace. A scenario that gives runs their chance must have
// moved bytes in them, so that the comparison is of two paths, not one.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "observed_path.h"
#include "port_hand.h"
#include "sim/machine/port_bases.h"
#include "sim/machine/wiring.h"
#include "sim/trace/text_trace.h"

namespace orvane::sim::testing {
namespace {

constexpr int kReader = 1;
constexpr int kWriter = 2;

// What the initiator saw: the bytes it read, and any trace it took.
using Scenario = std::function<std::string(Machine&, PortHand&)>;

struct RunCase {
    const char* name;
    std::function<MachineConfig()> config;
    Scenario scenario;
    bool runs;        // the scenario moves some bytes in runs
    const char* shows;  // a line of the outcome that proves the scenario ran
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

MachineConfig Reading(uint32_t length, DeviceTiming timing = {}) {
    MachineConfig c = OnePort(PortKind::Epp);
    c.targets[kReader] =
        Scripted({Script().Command(6).DataInPattern(length).Status(0).Message({0x00})}, timing);
    return c;
}

MachineConfig Writing(uint32_t length, DeviceTiming timing = {}) {
    MachineConfig c = OnePort(PortKind::Epp);
    c.targets[kWriter] =
        Scripted({Script().Command(6).DataOut(length).Status(0).Message({0x00})}, timing);
    return c;
}

void StatusAndMessage(PortHand& hand) {
    hand.StopDma();
    hand.WriteRegister(3, 3);
    hand.ReceiveByte();
    hand.WriteRegister(3, 7);
    hand.ReceiveByte();
}

// A foreign access: the checks quote the accesses before it.
void QuoteLatestAccesses(Machine& m) { m.InByte(0x300); }

// Reads the data phase in EPP blocks of these sizes, each after the ready
// wait, the first primed, the accesses of the first quoted; afterwards
// traces the rest of the transfer, when asked.
Scenario ReadsOf(std::vector<size_t> pieces, bool traceAfterFirst = false) {
    return [pieces, traceAfterFirst](Machine& m, PortHand& hand) {
        std::ostringstream seen;
        std::unique_ptr<TextTrace> trace;
        hand.Connect(kReader, Cdb({0x08, 0, 0, 0, 2, 0}));
        hand.StartDma(1);
        for (size_t i = 0; i < pieces.size(); ++i) {
            std::vector<uint8_t> data(pieces[i]);
            hand.WaitReady();
            hand.BlockRead(ReadCycle::Epp, data, i == 0);
            for (uint8_t b : data) seen << int(b) << ',';
            seen << '\n';
            if (i == 0) QuoteLatestAccesses(m);
            if (traceAfterFirst && i == 0) {
                trace = std::make_unique<TextTrace>(seen, TraceLevels{.ports = true});
                m.AttachObserver(trace.get());
            }
        }
        StatusAndMessage(hand);
        if (trace) {
            m.AttachObserver(nullptr);
            trace.reset();
        }
        return seen.str();
    };
}

// One EPP block read by hand, its string input stopped halfway for a trace
// to be attached: the trace shows the rest, and the end of the block with
// the length the link counted over both halves.
Scenario ReadTracedFromHalfway(uint32_t length) {
    return [length](Machine& m, PortHand& hand) {
        std::ostringstream seen;
        auto trace = std::make_unique<TextTrace>(seen, TraceLevels{.ports = true});
        hand.Connect(kReader, Cdb({0x08, 0, 0, 0, 2, 0}));
        hand.StartDma(1);
        hand.WaitReady();
        hand.Mask();
        const PortHand::Saved saved = hand.Save();
        hand.Address(0x20);
        hand.Out(3, 6);
        hand.Out(2, 0x24);
        std::vector<uint8_t> data(1 + length);  // the priming read, then the block
        constexpr uint16_t kEppData = kBase + 4;
        const uint32_t half = 1 + length / 2;
        m.InBytes(kEppData, data.data(), half);
        m.AttachObserver(trace.get());
        m.InBytes(kEppData, data.data() + half, length + 1 - half);
        hand.Out(2, 0x04);
        hand.Out(2, 0x00);  // nInit: the link goes idle, the block ends
        hand.Out(2, 0x04);
        hand.Restore(saved);
        hand.Unmask();
        m.AttachObserver(nullptr);
        trace.reset();
        for (uint8_t b : data) seen << int(b) << ',';
        StatusAndMessage(hand);
        return seen.str();
    };
}

// The same for an EPP block write.
Scenario WriteTracedFromHalfway(uint32_t length) {
    return [length](Machine& m, PortHand& hand) {
        std::ostringstream seen;
        auto trace = std::make_unique<TextTrace>(seen, TraceLevels{.ports = true});
        hand.Connect(kWriter, Cdb({0x0A, 0, 0, 0, 2, 0}));
        hand.StartDma(0);
        hand.WaitReady();
        hand.Mask();
        const PortHand::Saved saved = hand.Save();
        hand.Address(0x20);
        hand.Out(3, 6);
        std::vector<uint8_t> data(length);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
        constexpr uint16_t kEppData = kBase + 4;
        const uint32_t half = length / 2;
        m.OutBytes(kEppData, data.data(), half);
        m.AttachObserver(trace.get());
        m.OutBytes(kEppData, data.data() + half, length - half);
        hand.Out(2, 0x00);  // nInit: the link goes idle, the block ends
        hand.Out(2, 0x04);
        hand.Restore(saved);
        hand.Unmask();
        m.AttachObserver(nullptr);
        trace.reset();
        StatusAndMessage(hand);
        return seen.str();
    };
}

// A device of the test's own on the bus, due once at a set moment: it notes
// when it acted and how many bytes the reader had sent by then. On the
// per-byte path it acts before the access that ends at that moment takes
// effect; a run that went on past it would have it act after.
class DueOnce final : public Agent {
public:
    void Arm(uint64_t at, const Target* reader) {
        due_ = at;
        reader_ = reader;
        fired_ = false;
        wake = at;
    }
    void React(uint64_t t) override {
        if (fired_) return;
        if (t < due_) {
            wake = due_;
            return;
        }
        fired_ = true;
        actedAt_ = t;
        sentBy_ = reader_->Exchanges().back().dataIn.size();
    }
    std::string Seen() const {
        std::ostringstream out;
        out << "device acted at " << actedAt_ << " with " << sentBy_ << " bytes sent\n";
        return out.str();
    }

private:
    uint64_t due_ = 0;
    const Target* reader_ = nullptr;
    bool fired_ = false;
    uint64_t actedAt_ = 0;
    size_t sentBy_ = 0;
};

// One EPP block read by hand, with the device due exactly when the given
// access of its string input ends.
Scenario ReadWithADeviceDueAtAccess(uint32_t length, uint32_t access) {
    auto device = std::make_shared<DueOnce>();
    return [length, access, device](Machine& m, PortHand& hand) {
        std::ostringstream seen;
        hand.Connect(kReader, Cdb({0x08, 0, 0, 0, 2, 0}));
        hand.StartDma(1);
        hand.WaitReady();
        hand.Mask();
        const PortHand::Saved saved = hand.Save();
        hand.Address(0x20);
        hand.Out(3, 6);
        hand.Out(2, 0x24);
        device->Arm(m.Now() + uint64_t{access} * m.Config().ioCycleNs, m.TargetAt(kReader));
        m.AttachDevice(device.get());
        std::vector<uint8_t> data(1 + length);  // the priming read, then the block
        constexpr uint16_t kEppData = kBase + 4;
        m.InBytes(kEppData, data.data(), static_cast<uint32_t>(data.size()));
        hand.Out(2, 0x04);
        hand.Out(2, 0x00);  // nInit: the link goes idle, the block ends
        hand.Out(2, 0x04);
        hand.Restore(saved);
        hand.Unmask();
        for (uint8_t b : data) seen << int(b) << ',';
        StatusAndMessage(hand);
        seen << device->Seen();
        return seen.str();
    };
}

// One EPP block string read in two halves by hand (the priming read, then
// the block), with `between` done to the port or the link after the first,
// the second traced; afterwards the status bits and the registers that show
// where the block left the controller.
Scenario ReadInHalves(uint32_t length, std::function<void(Machine&, PortHand&)> between,
                      uint8_t mode = 0x22) {
    return [length, between, mode](Machine& m, PortHand& hand) {
        std::ostringstream seen;
        auto trace = std::make_unique<TextTrace>(seen, TraceLevels{.ports = true});
        hand.Connect(kReader, Cdb({0x08, 0, 0, 0, 2, 0}));
        hand.StartDma(1);
        hand.WriteRegister(2, mode);
        hand.WaitReady();
        hand.Mask();
        const PortHand::Saved saved = hand.Save();
        hand.Address(0x20);
        hand.Out(3, 6);
        hand.Out(2, 0x24);
        std::vector<uint8_t> data(1 + length);
        constexpr uint16_t kEppData = kBase + 4;
        const uint32_t half = 1 + length / 2;
        m.InBytes(kEppData, data.data(), half);
        between(m, hand);
        m.AttachObserver(trace.get());
        m.InBytes(kEppData, data.data() + half, length + 1 - half);
        m.AttachObserver(nullptr);
        trace.reset();
        seen << "status " << int(hand.In(1)) << '\n';
        hand.Out(2, 0x04);
        hand.Out(2, 0x00);
        hand.Out(2, 0x04);
        hand.Restore(saved);
        hand.Unmask();
        for (uint8_t b : data) seen << int(b) << ',';
        for (int r : {1, 2, 5}) seen << "\nregister " << r << ' ' << int(hand.ReadRegister(r));
        return seen.str();
    };
}

// The same for an EPP block write.
Scenario WriteInHalves(uint32_t length, std::function<void(Machine&, PortHand&)> between) {
    return [length, between](Machine& m, PortHand& hand) {
        std::ostringstream seen;
        auto trace = std::make_unique<TextTrace>(seen, TraceLevels{.ports = true});
        hand.Connect(kWriter, Cdb({0x0A, 0, 0, 0, 2, 0}));
        hand.StartDma(0);
        hand.WaitReady();
        hand.Mask();
        const PortHand::Saved saved = hand.Save();
        hand.Address(0x20);
        hand.Out(3, 6);
        std::vector<uint8_t> data(length);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3);
        constexpr uint16_t kEppData = kBase + 4;
        const uint32_t half = length / 2;
        m.OutBytes(kEppData, data.data(), half);
        between(m, hand);
        m.AttachObserver(trace.get());
        m.OutBytes(kEppData, data.data() + half, length - half);
        m.AttachObserver(nullptr);
        trace.reset();
        seen << "status " << int(hand.In(1)) << '\n';
        hand.Out(2, 0x00);
        hand.Out(2, 0x04);
        hand.Restore(saved);
        hand.Unmask();
        for (int r : {1, 2, 5}) seen << "\nregister " << r << ' ' << int(hand.ReadRegister(r));
        return seen.str();
    };
}

// nInit between the halves: the link leaves EPP mode, and every later EPP
// cycle waits out the port's time-out, the flag set.
void LinkGoesIdle(Machine&, PortHand& hand) {
    hand.Out(2, 0x20);
    hand.Out(2, 0x24);
}
void LinkGoesIdleWriting(Machine&, PortHand& hand) {
    hand.Out(2, 0x00);
    hand.Out(2, 0x04);
}
// nStrobe held between the halves: the port runs no EPP cycle at all.
void StrobeHeld(Machine&, PortHand& hand) { hand.Out(2, 0x25); }
void StrobeHeldWriting(Machine&, PortHand& hand) { hand.Out(2, 0x05); }

// Writes the data phase in EPP blocks of these sizes, each after the ready
// wait, the accesses of the first quoted.
Scenario WritesOf(std::vector<size_t> pieces) {
    return [pieces](Machine& m, PortHand& hand) {
        hand.Connect(kWriter, Cdb({0x0A, 0, 0, 0, 2, 0}));
        hand.StartDma(0);
        uint8_t next = 0;
        for (size_t i = 0; i < pieces.size(); ++i) {
            std::vector<uint8_t> data(pieces[i]);
            for (uint8_t& b : data) b = next += 5;
            hand.WaitReady();
            hand.BlockWrite(true, data);
            if (i == 0) QuoteLatestAccesses(m);
        }
        StatusAndMessage(hand);
        return std::string();
    };
}

// The scenario with a trace of every level attached throughout.
Scenario Traced(Scenario scenario) {
    return [scenario](Machine& m, PortHand& hand) {
        std::ostringstream seen;
        auto trace = std::make_unique<TextTrace>(seen, TraceLevels{.ports = true});
        m.AttachObserver(trace.get());
        const std::string saw = scenario(m, hand);
        m.AttachObserver(nullptr);
        trace.reset();
        return saw + seen.str();
    };
}

// A device reports UNIT ATTENTION to its first command after power-on:
// a TEST UNIT READY takes it before the scenario.
Scenario AfterUnitAttention(int id, Scenario then) {
    return [id, then](Machine& m, PortHand& hand) {
        hand.Command(id, Cdb({0x00, 0, 0, 0, 0, 0}));
        return then(m, hand);
    };
}

// FNV-1a of a device's medium.
uint64_t Fingerprint(std::span<const uint8_t> bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
    return h;
}

// Everything a run could leave differently, as text.
std::string Digest(Machine& m, const std::string& seen) {
    QuoteLatestAccesses(m);
    std::ostringstream out;
    out << Outcome(m) << "seen\n" << seen << "\n";
    for (const Breach& v : m.Checks().Records()) {
        out << CheckName(v.kind) << " after";
        for (const PortAccess& a : v.recent)
            out << ' ' << a.time << (a.write ? " w " : " r ") << a.port << '=' << int(a.value);
        out << "\n";
    }
    for (uint16_t base : kParallelPortBases)
        for (unsigned r = 0; r < kPortRegisters; ++r)
            for (size_t k = 0; k < static_cast<size_t>(AccessKind::KindCount); ++k)
                out << m.Counters().Get(static_cast<uint16_t>(base + r), static_cast<AccessKind>(k))
                    << ' ';
    for (int id = 0; id < 8; ++id)
        if (Target* t = m.TargetAt(id)) out << "\nmedium " << id << ' ' << Fingerprint(t->Medium());
    const hosted::DataPhaseRecord& record = *m.DataPhases();
    out << "\nrecord in";
    for (uint8_t b : record.toInitiator) out << ' ' << int(b);
    out << " out";
    for (uint8_t b : record.fromInitiator) out << ' ' << int(b);
    out << (record.linkOutOfStep ? " out of step" : "") << (record.targetOffProtocol ? " off protocol" : "")
        << "\n";
    return out.str();
}

struct PathOutcome {
    std::string digest;
    uint64_t inRuns;
};

PathOutcome RunOn(MachineConfig config, bool blockRuns, const Scenario& scenario) {
    config.blockRuns = blockRuns;
    Machine m(config);
    m.DataPhases()->Start();
    PortHand hand(m, kBase);
    const std::string seen = scenario(m, hand);
    return {Digest(m, seen), m.BytesMovedInRuns()};
}

const RunCase kRunCases[] = {
    {"ReadsOfTwoBlocks", [] { return Reading(1024); }, ReadsOf({512, 512}), true,
     "in 1024 out 0 status 0"},
    {"ReadOfSixtyFourKiBInOneString", [] { return Reading(64 * 1024); }, ReadsOf({64 * 1024}),
     true, "in 65536 out 0 status 0"},
    {"ReadsOfUnevenPieces", [] { return Reading(1024); }, ReadsOf({2, 6, 100, 916}), true,
     "in 1024 out 0 status 0"},
    {"ReadsWithABlockLatencyBetweenThem",
     [] { return Reading(2048, DeviceTiming{.blockLatencyNs = 50'000}); },
     ReadsOf({512, 512, 512, 512}), true, "in 2048 out 0 status 0"},
    {"PauseInsideABlockOutrunsTheTarget",
     [] { return Reading(1024, DeviceTiming{.pauseAtByte = 300, .pauseNs = 40'000}); },
     ReadsOf({512, 512}), true, "link underrun"},
    {"PauseWithinTheAccessCycle",
     [] { return Reading(1024, DeviceTiming{.pauseAtByte = 300, .pauseNs = 700}); },
     ReadsOf({512, 512}), true, "in 1024 out 0 status 0"},
    {"PauseJustPastTheAccessCycle",
     [] { return Reading(1024, DeviceTiming{.pauseAtByte = 300, .pauseNs = 950}); },
     ReadsOf({512, 512}), true, "in 1024 out 0 status 0"},
    {"PhaseChangeInsideABlockUnderruns", [] { return Reading(700); }, ReadsOf({512, 512}), true,
     "link underrun"},
    {"AccessCycleJustAsLongAsTheHandshake",
     [] {
         MachineConfig c = Reading(1024);
         c.ioCycleNs = 300;  // REQ drop 100 ns, the next REQ 200 ns after ACK drops
         return c;
     },
     ReadsOf({512, 512}), true, "in 1024 out 0 status 0"},
    {"AccessCycleJustShorterThanTheHandshake",
     [] {
         MachineConfig c = Reading(1024);
         c.ioCycleNs = 299;
         return c;
     },
     ReadsOf({512, 512}), false, "link underrun"},
    {"DeviceDueAtARunsLastAccess", [] { return Reading(1024); }, ReadWithADeviceDueAtAccess(1000, 300),
     true, "device acted at"},
    {"JitteredTarget", [] { return Reading(1024, DeviceTiming{.jitterNs = 300, .jitterSeed = 7}); },
     ReadsOf({512, 512}), false, "target 1 cdb 8 0 0 0 2 0 in 1024"},
    {"ObserverAttachedAfterTheFirstBlock", [] { return Reading(1024); },
     ReadsOf({512, 512}, true), true, "in 1024 out 0 status 0"},
    {"ReadsTraced", [] { return Reading(1024, DeviceTiming{.pauseAtByte = 300, .pauseNs = 950}); },
     Traced(ReadsOf({512, 512})), true, "block end, 512 bytes"},
    {"ObserverAttachedInsideABlock", [] { return Reading(1024); }, ReadTracedFromHalfway(1000),
     true, "block end, 1000 bytes"},
    {"AnotherTargetAtRest",
     [] {
         MachineConfig c = Reading(1024);
         c.targets[0] = Device(DeviceKind::Disk);
         c.targets[0].sizeBytes = 64 * 1024;
         return c;
     },
     ReadsOf({512, 512}), true, "in 1024 out 0 status 0"},
    {"RivalInitiatorOnTheBus",
     [] {
         MachineConfig c = Reading(1024);
         c.rival = RivalConfig{.id = 6, .arbitrateAtNs = 1'000'000'000};
         return c;
     },
     ReadsOf({512, 512}), false, "in 1024 out 0 status 0"},
    {"WritesWithABlockLatencyBetweenThem",
     [] { return Writing(1024, DeviceTiming{.blockLatencyNs = 50'000}); }, WritesOf({512, 512}),
     true, "in 0 out 1024 status 0"},
    {"WriteOfSixteenKiBInOneString", [] { return Writing(16 * 1024); }, WritesOf({16 * 1024}),
     true, "in 0 out 16384 status 0"},
    {"WritesOfUnevenPieces", [] { return Writing(1024); }, WritesOf({2, 6, 100, 916}), true,
     "in 0 out 1024 status 0"},
    {"WritesPastTheTargetsDataOverrun", [] { return Writing(700); }, WritesOf({512, 512}), true,
     "link overrun"},
    {"PauseInsideAWriteBlockOverruns",
     [] { return Writing(1024, DeviceTiming{.pauseAtByte = 300, .pauseNs = 40'000}); },
     WritesOf({512, 512}), true, "link overrun"},
    {"ObserverAttachedInsideAWriteBlock", [] { return Writing(1024); }, WriteTracedFromHalfway(1000),
     true, "block end, 1000 bytes"},
    {"WritesTraced", [] { return Writing(1024, DeviceTiming{.blockLatencyNs = 50'000}); },
     Traced(WritesOf({512, 512})), true, "block end, 512 bytes"},
    {"DiskWrite",
     [] {
         MachineConfig c = OnePort(PortKind::Epp);
         c.targets[kWriter] = Device(DeviceKind::Disk);
         c.targets[kWriter].sizeBytes = 64 * 1024;
         return c;
     },
     AfterUnitAttention(kWriter, WritesOf({512, 512})), true, "in 0 out 1024 status 0"},
    // The target drops off the bus inside the block under Monitor Busy: the
    // busy error, DMA mode and the initiator command's signals gone, and the
    // strobes after the FIFO's last byte underrun.
    {"TargetGoneInsideABlockUnderMonitorBusy",
     [] {
         MachineConfig c = OnePort(PortKind::Epp);
         c.targets[kReader] = Scripted({Script().Command(6).DataInPattern(300).DropOff()});
         return c;
     },
     ReadInHalves(512, [](Machine&, PortHand&) {}, 0x26), true, "register 1 0"},
    // The first half in runs, the second byte by byte: each EPP cycle of it
    // waits out the port's time-out, or with nStrobe held runs no cycle at
    // all, the time-out flag clear and the FIFO's byte still there.
    {"ReadsAfterTheLinkWentIdleTimeOut", [] { return Reading(1024); },
     ReadInHalves(512, LinkGoesIdle), true, "epp cycle timed out"},
    {"ReadsWithNStrobeHeldRunNoCycle", [] { return Reading(1024); },
     ReadInHalves(512, StrobeHeld), true, "status 126"},
    {"WritesAfterTheLinkWentIdleTimeOut", [] { return Writing(1024); },
     WriteInHalves(512, LinkGoesIdleWriting), true, "epp cycle timed out"},
    {"WritesWithNStrobeHeldRunNoCycle", [] { return Writing(1024); },
     WriteInHalves(512, StrobeHeldWriting), true, "status 126"},
    {"JitteredWrites", [] { return Writing(1024, DeviceTiming{.jitterNs = 300, .jitterSeed = 7}); },
     WritesOf({512, 512}), false, "target 2 cdb 10 0 0 0 2 0"},
};

class BlockRunPath : public ::testing::TestWithParam<RunCase> {};

TEST_P(BlockRunPath, LeavesTheMachineAsThePerBytePathDoes) {
    const RunCase& c = GetParam();
    const PathOutcome perByte = RunOn(c.config(), false, c.scenario);
    const PathOutcome inRuns = RunOn(c.config(), true, c.scenario);
    EXPECT_EQ(perByte.inRuns, 0u);
    EXPECT_EQ(inRuns.inRuns > 0, c.runs) << inRuns.inRuns << " bytes in runs";
    EXPECT_EQ(inRuns.digest, perByte.digest);
    EXPECT_NE(perByte.digest.find(c.shows), std::string::npos) << perByte.digest;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, BlockRunPath, ::testing::ValuesIn(kRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::sim::testing
