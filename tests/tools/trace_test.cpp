// What trace shows: the decoded text a person reads, the records a JSON
// document carries, and the waveform as GTKWave's and sigrok's own tools
// read it back.
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/tools/cli_runner.h"

namespace orvane::tools::testing {
namespace {

namespace fs = std::filesystem;

// A VCD file as signals and their changes: name -> (tick, level) in time
// order, a change only where the level changes.
struct Waveform {
    std::vector<std::string> names;  // in declaration order
    std::map<std::string, std::vector<std::pair<uint64_t, int>>> changes;
    uint64_t lastTick = 0;

    // The level of a signal at a tick.
    int At(const std::string& name, uint64_t tick) const
    {
        int level = 0;
        for (const auto& [t, v] : changes.at(name)) {
            if (t > tick) break;
            level = v;
        }
        return level;
    }
};

Waveform ParseVcd(const std::string& text)
{
    Waveform wave;
    std::map<std::string, std::string> byId;
    std::istringstream in(text);
    std::string word;
    uint64_t tick = 0;
    while (in >> word) {
        if (word == "$var") {
            std::string type, width, id, name;
            in >> type >> width >> id >> name;
            byId[id] = name;
            wave.names.push_back(name);
            wave.changes[name];
        } else if (word[0] == '#') {
            tick = std::stoull(word.substr(1));
            wave.lastTick = tick;
        } else if ((word[0] == '0' || word[0] == '1') && byId.count(word.substr(1))) {
            auto& list = wave.changes[byId[word.substr(1)]];
            const int level = word[0] - '0';
            if (list.empty() || list.back().second != level) list.emplace_back(tick, level);
        }
    }
    return wave;
}

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               ("orvane-trace-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // Runs a program other than orvane through a shell, output to a file.
    int Shell(const std::string& command) { return std::system((command + " 2>" + Path("shell.err")).c_str()); }

    fs::path dir_;
};

TEST_F(TraceTest, TextNamesWhatItShows)
{
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"bus: opcodes, status and messages by name", {"trace", "--level", "bus", "inquiry", "-t", "0"},
         {"byte  command 0x12 INQUIRY (req/ack)",
          "byte  status 0x00 GOOD (req/ack)", "byte  message in 0x00 COMMAND COMPLETE (req/ack)"}},
        {"bus: a command only some devices know", {"trace", "--level", "bus", "raw", "-t", "0", "1e 00 00 00 01 00"},
         {"byte  command 0x1e PREVENT ALLOW MEDIUM REMOVAL (req/ack)"}},
        {"bus: a selection nobody answers", {"trace", "--level", "bus", "raw", "-t", "1", "00 00 00 00 00 00"},
         {"bus   selection time-out: no target answered (ids 0x82)"}},
        {"link: controller registers by name", {"trace", "--level", "link", "capacity", "-t", "0"},
         {"write reg 1 = ", "(initiator command)", "read  reg 4 = ", "(bus status)"}},
        {"port: control and status lines by level", {"trace", "--level", "port", "inquiry", "-t", "0"},
         {"       0.000 us  port", "control = 0x04: nStrobe 1 nAutoFd 1 nInit 1 nSelectIn 1",
          "status -> 0x", ": nError "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = RunCli(c.args);
        for (const auto& line : c.lines) {
            EXPECT_NE(run.out.find(line), std::string::npos) << line;
        }
    }
}

TEST_F(TraceTest, JsonTraceIsStructuredRecords)
{
    const CliRun run = RunCli({"--json", "trace", "--level", "bus", "inquiry", "-t", "0"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto doc = nlohmann::json::parse(run.out);
    ASSERT_TRUE(doc["trace"].is_array());
    ASSERT_FALSE(doc["trace"].empty());
    // From the start of the traced verb, not from power-on (3.5 s before).
    EXPECT_LT(doc["trace"][0]["time_ns"].get<uint64_t>(), 100'000'000u);
    bool sawOpcode = false;
    for (const auto& record : doc["trace"]) {
        EXPECT_EQ(record["level"], "bus");
        if (record["event"] == "byte" && record["phase"] == "command" && record.value("name", "") == "INQUIRY") {
            sawOpcode = true;
            EXPECT_EQ(record["value"], 0x12);
        }
    }
    EXPECT_TRUE(sawOpcode) << doc["trace"].dump(1);
    EXPECT_EQ(doc["inquiry"]["product"], "SIM DISK");
}

// The bytes the waveform shows on DB0-7 at each REQ, in the command phase,
// are the CDB the driver sent; in the data-in phase, the INQUIRY answer.
TEST_F(TraceTest, WaveformCarriesTheBusBytes)
{
    const CliRun run = RunCli({"trace", "--vcd", Path("inquiry.vcd"), "inquiry", "-t", "0"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.find(" us  bus "), std::string::npos) << "--vcd alone prints no text trace";
    const Waveform wave = ParseVcd(ReadFile(Path("inquiry.vcd")));
    const std::vector<std::string> expected = {
        "D[0]", "D[1]", "D[2]", "D[3]", "D[4]", "D[5]", "D[6]", "D[7]", "nStrobe", "nAutoFd", "nInit", "nSelectIn",
        "nError", "Select", "PaperOut", "nAck", "Busy", "BSY", "SEL", "RST", "ATN", "MSG", "C/D", "I/O",
        "REQ", "ACK", "DB[0]", "DB[1]", "DB[2]", "DB[3]", "DB[4]", "DB[5]", "DB[6]", "DB[7]"};
    EXPECT_EQ(wave.names, expected);

    std::vector<int> command;
    std::string dataIn;
    for (const auto& [tick, level] : wave.changes.at("REQ")) {
        if (level != 1) continue;
        int byte = 0;
        for (int bit = 0; bit < 8; ++bit) byte |= wave.At("DB[" + std::to_string(bit) + "]", tick) << bit;
        const int phase = wave.At("MSG", tick) << 2 | wave.At("C/D", tick) << 1 | wave.At("I/O", tick);
        if (phase == 2) command.push_back(byte);
        if (phase == 1) dataIn += static_cast<char>(byte);
    }
    EXPECT_EQ(command, (std::vector<int>{0x12, 0x00, 0x00, 0x00, 0x24, 0x00}));
    EXPECT_NE(dataIn.find("ORVANE"), std::string::npos) << dataIn;
    EXPECT_FALSE(wave.changes.at("nStrobe").empty()) << "the port strobes its lines";
}

TEST_F(TraceTest, AWaveformFileThatCannotBeWrittenIsAFileError)
{
    const CliRun run = RunCli({"trace", "--vcd", Path("no/such/dir/t.vcd"), "inquiry", "-t", "0"});
    EXPECT_EQ(run.exitCode, 15) << run.err;
    EXPECT_NE(run.err.find("cannot open for writing"), std::string::npos) << run.err;
}

// GTKWave's vcd2fst and fst2vcd give back the same signals and changes;
// sigrok's VCD input reads every line and every sample, and its parallel
// decoder reads the bus bits as bytes at REQ: the CDB among them.
TEST_F(TraceTest, WaveformOpensInGtkwaveAndSigrok)
{
    ASSERT_EQ(RunCli({"trace", "--vcd", Path("t.vcd"), "capacity", "-t", "0"}).exitCode, 0);
    const Waveform ours = ParseVcd(ReadFile(Path("t.vcd")));

    ASSERT_EQ(Shell("vcd2fst " + Path("t.vcd") + " " + Path("t.fst") + " >/dev/null"), 0)
        << ReadFile(Path("shell.err"));
    ASSERT_EQ(Shell("fst2vcd " + Path("t.fst") + " >" + Path("back.vcd")), 0) << ReadFile(Path("shell.err"));
    const Waveform back = ParseVcd(ReadFile(Path("back.vcd")));
    EXPECT_EQ(back.names, ours.names);
    EXPECT_EQ(back.changes, ours.changes);

    ASSERT_EQ(Shell("sigrok-cli -I vcd -i " + Path("t.vcd") + " -O csv >" + Path("t.csv")), 0)
        << ReadFile(Path("shell.err"));
    std::istringstream csv(ReadFile(Path("t.csv")));
    std::string line;
    std::string channels;
    uint64_t samples = 0;
    while (std::getline(csv, line)) {
        if (line.rfind("; Channels", 0) == 0) channels = line + ",";
        if (!line.empty() && (line[0] == '0' || line[0] == '1')) ++samples;
    }
    for (const auto& name : ours.names) {
        EXPECT_NE(channels.find(" " + name + ","), std::string::npos) << name << " in " << channels;
    }
    // One sample a microsecond, up to the last change at least.
    EXPECT_GE(samples, ours.lastTick - 1);

    std::string decoder = "parallel:clk=REQ:clock_edge=rising";
    for (int bit = 0; bit < 8; ++bit) decoder += ":d" + std::to_string(bit) + "=DB[" + std::to_string(bit) + "]";
    // Debian's decoder library aborts as it shuts its Python down, once the
    // decode is out (line-buffered, so none of it is lost): its exit status
    // says nothing, its output says everything.
    Shell("stdbuf -oL sigrok-cli -I vcd -i " + Path("t.vcd") + " -P '" + decoder + "' -A parallel=items >" +
          Path("bytes.txt"));
    std::istringstream items(ReadFile(Path("bytes.txt")));
    std::string bytes;
    for (std::string item; std::getline(items, item);) {
        bytes += item.substr(item.find(": ") + 2) + " ";
    }
    EXPECT_NE(bytes.find("25 00 00 00 00 00 00 00 00 00 "), std::string::npos)
        << "READ CAPACITY in " << bytes << ReadFile(Path("shell.err"));
}

}  // namespace
}  // namespace orvane::tools::testing
