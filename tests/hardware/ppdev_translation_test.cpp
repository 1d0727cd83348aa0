// The driver's accesses at the port against the device's calls they become:
// one row per kind of access, each from a freshly claimed port.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "hardware/parport_device.h"
#include "hardware/ppdev_port_bus.h"

namespace orvane::hardware {
namespace {

// Writes down every call; reads answer what the row gave them, in order.
class RecordingDevice final : public ParportDevice {
public:
    std::vector<std::string> calls;
    std::deque<uint8_t> answers;
    bool epp = true;
    // An EPP read gives this many bytes at most (a cycle after them timed out).
    size_t eppAnswered = SIZE_MAX;
    std::optional<std::string> refuse;  // the call that throws

    void Claim() override { Note("claim"); }
    void Release() override { Note("release"); }
    uint8_t ReadData() override { return Answer("rdata"); }
    void WriteData(uint8_t value) override { Note(fmt::format("wdata {:02x}", value)); }
    uint8_t ReadStatus() override { return Answer("rstatus"); }
    uint8_t ReadControl() override { return Answer("rcontrol"); }
    void WriteControl(uint8_t lines) override { Note(fmt::format("wcontrol {:02x}", lines)); }
    void SetDataReversed(bool reversed) override { Note(fmt::format("reverse {}", reversed ? 1 : 0)); }
    bool CanEpp() const override { return epp; }
    void SetEppCycles(EppCycles cycles) override {
        Note(cycles == EppCycles::Address ? "mode address" : "mode data");
    }
    size_t EppRead(uint8_t* buffer, size_t count) override {
        Note(fmt::format("eppread {}", count));
        const size_t got = std::min(count, eppAnswered);
        for (size_t i = 0; i < got; ++i) buffer[i] = static_cast<uint8_t>(i + 1);
        return got;
    }
    size_t EppWrite(const uint8_t* buffer, size_t count) override {
        (void)buffer;
        Note(fmt::format("eppwrite {}", count));
        return count;
    }

private:
    void Note(const std::string& call) {
        if (refuse && call.rfind(*refuse, 0) == 0) throw PortError(call + ": No such device");
        calls.push_back(call);
    }
    uint8_t Answer(const std::string& call) {
        Note(call);
        if (answers.empty()) return 0;
        const uint8_t value = answers.front();
        answers.pop_front();
        return value;
    }
};

// The PC behind the port: every access that reaches it is written down.
class Behind final : public hosted::PortBus {
public:
    std::vector<std::string> accesses;
    uint8_t InByte(uint16_t port) override {
        accesses.push_back(fmt::format("in {:x}", port));
        return 0xEE;
    }
    void OutByte(uint16_t port, uint8_t value) override { accesses.push_back(fmt::format("out {:x} {:02x}", port, value)); }
    void SettlingPause() override {}
    void CountdownLoop(uint32_t) override {}
    void Stall(uint32_t) override {}
};

struct Access {
    uint16_t port;
    std::optional<uint8_t> written;  // none: a read
    uint32_t count = 1;              // more than one: a string access
};

struct Row {
    const char* name;
    std::vector<Access> accesses;
    std::vector<std::string> calls;   // after the claim
    std::vector<uint8_t> read;        // every byte the reads gave, in order
    std::vector<std::string> behind;  // what reached the PC behind the port
    uint16_t base = 0x378;
    bool epp = true;
    std::deque<uint8_t> answers = {};
    size_t eppAnswered = SIZE_MAX;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const Row kRows[] = {
    {"DataWrite", {{0x378, 0x59}}, {"wdata 59"}, {}, {}},
    {"DataRead", {{0x378, std::nullopt}}, {"rdata"}, {0x33}, {}, 0x378, true, {0x33}},
    {"StatusRead", {{0x379, std::nullopt}}, {"rstatus"}, {0x7E}, {}, 0x378, true, {0x7E}},
    // The kernel clears the EPP time-out flag itself: no call writes status.
    {"StatusWriteReachesNothing", {{0x379, 0x01}}, {}, {}, {}},
    {"StrobeLinesOnly", {{0x37A, 0x05}}, {"wcontrol 05"}, {}, {}},
    {"TheSameLinesAgainAreWrittenAgain", {{0x37A, 0x0C}}, {"wcontrol 0c"}, {}, {}},
    {"DirectionOnly", {{0x37A, 0x2C}}, {"reverse 1"}, {}, {}},
    // Released before the strobe asks the adapter to drive them.
    {"ReversedWithAStrobe", {{0x37A, 0xA5}}, {"reverse 1", "wcontrol 05"}, {}, {}},
    // Driven again only once the strobes are back.
    {"ForwardWithTheStrobesBack",
     {{0x37A, 0xA5}, {0x37A, 0x04}},
     {"reverse 1", "wcontrol 05", "wcontrol 04", "reverse 0"},
     {},
     {}},
    // Bits 6 and 7 read 1; the direction is the one written.
    {"ControlReadAddsTheDirection",
     {{0x37A, 0xE4}, {0x37A, std::nullopt}},
     {"reverse 1", "wcontrol 04", "rcontrol"},
     {0xE4},
     {},
     0x378,
     true,
     {0x04}},
    {"EppAddressCycle", {{0x37B, 0x06}}, {"mode address", "eppwrite 1"}, {}, {}},
    // The mode is set once for a run of cycles of one kind.
    {"EppAddressThenDataCycles",
     {{0x37B, 0x07}, {0x37C, std::nullopt}, {0x37C, std::nullopt}},
     {"mode address", "eppwrite 1", "mode data", "eppread 1", "eppread 1"},
     {0x01, 0x01},
     {}},
    {"EppBlockReadIsOneCall", {{0x37C, std::nullopt, 4}}, {"mode data", "eppread 4"}, {1, 2, 3, 4}, {}},
    {"EppBlockWriteIsOneCall", {{0x37C, 0x11, 3}}, {"mode data", "eppwrite 3"}, {}, {}},
    // Bytes after a cycle that timed out read as a cycle nobody answers.
    {"EppTimeOutReadsHigh",
     {{0x37C, std::nullopt, 4}},
     {"mode data", "eppread 4"},
     {1, 2, 0xFF, 0xFF},
     {},
     0x378,
     true,
     {},
     2},
    // Without EPP the port has no such registers: the PC behind answers.
    {"NoEppRegistersOnAPortWithoutEpp",
     {{0x37B, 0x06}, {0x37C, std::nullopt}},
     {},
     {0xEE},
     {"out 37b 06", "in 37c"},
     0x378,
     false},
    {"OtherBasesAreThePcBehind", {{0x278, std::nullopt}, {0x3BD, 0x01}}, {}, {0xEE}, {"in 278", "out 3bd 01"}},
    {"NoEppAt0x3BC", {{0x3BF, 0x06}, {0x3BE, 0x04}}, {"wcontrol 04"}, {}, {"out 3bf 06"}, 0x3BC},
};

class Translation : public ::testing::TestWithParam<Row> {};

TEST_P(Translation, MakesTheDeviceCalls) {
    const Row& row = GetParam();
    RecordingDevice device;
    device.epp = row.epp;
    device.answers = row.answers;
    device.eppAnswered = row.eppAnswered;
    Behind behind;
    std::vector<uint8_t> read;
    {
        PpdevPortBus bus(device, row.base, behind);
        for (const Access& access : row.accesses) {
            std::vector<uint8_t> bytes(access.count, access.written.value_or(0));
            if (access.count > 1 && access.written) {
                bus.OutBytes(access.port, bytes.data(), access.count);
            } else if (access.count > 1) {
                bus.InBytes(access.port, bytes.data(), access.count);
                read.insert(read.end(), bytes.begin(), bytes.end());
            } else if (access.written) {
                bus.OutByte(access.port, *access.written);
            } else {
                read.push_back(bus.InByte(access.port));
            }
        }
        EXPECT_FALSE(bus.Fault().has_value());
    }
    std::vector<std::string> expected = {"claim"};
    expected.insert(expected.end(), row.calls.begin(), row.calls.end());
    expected.push_back("release");
    EXPECT_EQ(device.calls, expected);
    EXPECT_EQ(read, row.read);
    EXPECT_EQ(behind.accesses, row.behind);
}

INSTANTIATE_TEST_SUITE_P(Table, Translation, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A port that goes away mid-run (a cable pulled, a module unloaded): the
// first refusal is kept, and the port then floats as an empty socket does
// rather than retrying every access.
TEST(TranslationFault, AfterARefusalThePortFloatsAndIsCalledNoMore) {
    RecordingDevice device;
    device.refuse = "wdata";
    Behind behind;
    PpdevPortBus bus(device, 0x378, behind);
    bus.OutByte(0x378, 0x20);
    EXPECT_EQ(bus.InByte(0x379), 0xFF);
    bus.OutByte(0x37A, 0x04);
    ASSERT_TRUE(bus.Fault().has_value());
    EXPECT_NE(bus.Fault()->find("No such device"), std::string::npos) << *bus.Fault();
    EXPECT_EQ(device.calls, std::vector<std::string>{"claim"});
}

TEST(TranslationCounts, SplitWritesAndCallsAreCounted) {
    RecordingDevice device;
    Behind behind;
    PpdevPortBus bus(device, 0x378, behind);
    bus.OutByte(0x37A, 0xA5);  // two calls
    bus.OutByte(0x37A, 0x25);  // one
    uint8_t block[8];
    bus.InBytes(0x37C, block, sizeof block);  // a mode call and one read
    EXPECT_EQ(bus.Tally().accesses, 10u);
    EXPECT_EQ(bus.Tally().calls, 1u + 2 + 1 + 2);
    EXPECT_EQ(bus.Tally().splitWrites, 1u);
}

}  // namespace
}  // namespace orvane::hardware
