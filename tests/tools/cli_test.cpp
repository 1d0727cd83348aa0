// The orvane command as a user meets it: exit codes, the lines that matter,
// and images that stay as they were whenever the command refuses something.
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/devices/device_kinds.h"
#include "tests/tools/cli_runner.h"
#include "tools/exit_code_table.h"

namespace orvane::tools::testing {
namespace {

namespace fs = std::filesystem;

// The numbers scripts test for: sg3_utils' for the SCSI outcomes, the
// free ones for the command's own.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
// An ILLEGAL REQUEST from the device can end in three of these codes: 9 for an unknown operation
// code, 22 for an address past the end, and 5 for a logical unit that is not there.
constexpr int kExitIllegalRequest = 5;
constexpr int kExitDataProtect = 7;
constexpr int kExitInvalidOpcode = 9;
constexpr int kExitFileError = 15;
constexpr int kExitLbaOutOfRange = 22;
constexpr int kExitAdapterNotFound = 42;
constexpr int kExitDeviceNotPresent = 43;

constexpr size_t kBlock = 512;
constexpr size_t kDiskBlocks = 256;  // a 128 KiB disk keeps every run short

// A disk image whose every block differs from its neighbours, so a block
// landing at the wrong LBA shows.
std::string Pattern(size_t bytes, unsigned seed)
{
    std::string data(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) {
        // The block term is needed because 512 * 7 is a multiple of 256, so without it all blocks
        // would be equal. With seed 0, blocks 0, 1 and 2 start with 0, 13 and 26; 13 is odd, so
        // the 256 blocks of the test disk all start with different bytes. The seed shifts the
        // whole pattern, which tells newly written data from old.
        data[i] = static_cast<char>((i * 7 + i / kBlock * 13 + seed) & 0xFF);
    }
    return data;
}

// Gives each test a directory of its own with a fresh disk image. Every run of the command is a
// separate process, so a test that checks the effect of a write looks at the image file or starts
// a second run.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               ("orvane-cli-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        WriteFile(Disk(), Pattern(kDiskBlocks * kBlock, 0));
    }
    void TearDown() override
    {
        // The read-only test takes the write permission away, and it is given back here. The call
        // throws when the image is missing, so a test must leave disk.img in place.
        fs::permissions(Disk(), fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }

    fs::path Disk() const { return dir_ / "disk.img"; }
    fs::path Path(const std::string& name) const { return dir_ / name; }

    // "{disk}" and "{dir}" in the arguments become this test's paths.
    std::vector<std::string> Expand(std::vector<std::string> args) const
    {
        for (auto& arg : args) {
            for (const auto& [key, value] : {std::pair{std::string("{disk}"), Disk().string()},
                                             std::pair{std::string("{dir}"), dir_.string()}}) {
                // Replaces each occurrence, searching from the start again after each one, so the
                // inserted paths must not contain a placeholder themselves. The argument
                // 0=disk:{disk} becomes 0=disk: followed by the full image path.
                for (size_t at = arg.find(key); at != std::string::npos; at = arg.find(key)) {
                    arg.replace(at, key.size(), value);
                }
            }
        }
        return args;
    }

    CliRun Run(std::vector<std::string> args, const std::optional<fs::path>& input = std::nullopt)
    {
        const CliRun run = RunCli(Expand(std::move(args)), input);
        EXPECT_EQ(run.signal, 0) << "the command died by a signal";
        return run;
    }

    fs::path dir_;
};

// One row of a case table. Rows may leave out the trailing lists, which are then empty, so
// ExpectRun compares only the exit code.
struct Invocation {
    std::string name;
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> outLines;  // each must appear in stdout
    std::vector<std::string> errLines;  // each must appear in stderr
};

// Lines are matched as substrings anywhere in the output, in no order, and the checks are not
// fatal, so one run reports each missing piece.
void ExpectRun(const CliRun& run, const Invocation& expected)
{
    EXPECT_EQ(run.exitCode, expected.exitCode) << "stdout:\n" << run.out << "stderr:\n" << run.err;
    for (const auto& line : expected.outLines) {
        EXPECT_NE(run.out.find(line), std::string::npos) << "missing on stdout: " << line << "\n" << run.out;
    }
    for (const auto& line : expected.errLines) {
        EXPECT_NE(run.err.find(line), std::string::npos) << "missing on stderr: " << line << "\n" << run.err;
    }
}

// ---- A CHAP password in a URL that is not what it should be -----------------

// Whatever the URL looks like, its password never reaches a person: not on
// stderr, not in the JSON document, not in a trace. Each of these fails (no
// URL libiscsi takes, or no target there), and says so without it.
TEST_F(CliTest, AChapPasswordNeverShowsWhateverTheUrlLooksLike)
{
    const std::string secret = "Pw0rd-9f2e";
    const std::vector<std::string> urls = {
        "iscsi//alice%" + secret + "@127.0.0.1:1/iqn.x/1",           // the scheme mistyped
        "iscsi://alice%" + secret + "/x@127.0.0.1:1/iqn.x/1",        // a '/' in the password
        "iscsi://alice%ab@" + secret + "@127.0.0.1:1/iqn.x/1",       // an '@' in the password
        "iscsi://alice%" + secret + "/iqn.x/1",                      // no '@' at all
    };
    for (const std::string& url : urls) {
        for (const std::vector<std::string>& verb :
             {std::vector<std::string>{"scan"}, {"--json", "scan"}, {"trace", "--level", "bus", "scan"}}) {
            std::vector<std::string> args = verb;
            args.push_back("--target");
            args.push_back("2=iscsi:" + url);
            const CliRun run = RunCli(args);
            SCOPED_TRACE(url + " with " + verb.front());
            EXPECT_NE(run.exitCode, 0);
            EXPECT_EQ((run.out + run.err).find(secret), std::string::npos) << run.out << run.err;
        }
    }
}

// serve runs the hosted build in nbdkit's plugin: given a driver image, it
// refuses rather than serve another driver than the one named.
TEST_F(CliTest, ServeRefusesADriverImageItWouldNotRun)
{
    const fs::path image = dir_ / "orvane.sys";
    WriteFile(image, "not an image at all");
    const CliRun run = RunCli({"--driver", image.string(), "serve", "--nbd", "-t", "0", "--socket",
                               (dir_ / "s.sock").string()});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("cannot be served"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir_ / "s.sock"));
}

// ---- The bus as the start-up found it -------------------------------------

TEST_F(CliTest, ScanReportsAdapterAndDevicesOnEveryPortKindAndBase)
{
    // A port holds an adapter only when its kind is followed by ",adapter", which lets the
    // second-port row offer an empty 0x378 before the adapter at 0x278. The row with base 378
    // shows that the number is read as hexadecimal without a prefix. The option string /i6/z8
    // turns initiator id 7 into 6 and EPP into byte mode. Sizes follow from the blocks: 131072 *
    // 512 bytes is 64 MiB.
    const std::vector<Invocation> cases = {
        {"default machine", {"scan"}, kExitOk,
         {"adapter at 0x378: link mode EPP, initiator id 7", "0   disk", "3   cd/dvd", "5   scanner",
          "64.0 MiB (131072 x 512)"}},
        {"spp at 0x278", {"scan", "--port", "0x278=spp,adapter"}, kExitOk,
         {"adapter at 0x278: link mode nibble"}},
        {"split at 0x3BC", {"scan", "--port", "0x3BC=split,adapter"}, kExitOk,
         {"adapter at 0x3BC: link mode split"}},
        {"ps2 at 0x378", {"scan", "--port", "378=ps2,adapter"}, kExitOk,
         {"adapter at 0x378: link mode byte"}},
        {"adapter on the second port probed", {"scan", "--port", "0x378=epp", "--port", "0x278=ps2,adapter"},
         kExitOk, {"adapter at 0x278: link mode byte"}},
        {"option string moves the initiator and keeps EPP out", {"scan", "--options", "/i6/z8"}, kExitOk,
         {"link mode byte, initiator id 6"}},
        {"image disk replaces id 0", {"scan", "--target", "0=disk:{disk}"}, kExitOk,
         {"0   disk", "128.0 KiB (256 x 512)", "3   cd/dvd"}},
        {"no adapter on any port", {"scan", "--port", "0x378=epp", "--port", "0x278=spp"},
         kExitAdapterNotFound, {}, {"no adapter found (ports: 0x378 (no adapter), 0x278 (no adapter))"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRun(Run(c.args), c);
    }
}

TEST_F(CliTest, TargetNoneEmptiesOnlyItsId)
{
    // The default machine has a disk at 0, a CD-ROM at 3 and a scanner at 5, so emptying two ids
    // must leave the disk listed.
    const CliRun run = Run({"scan", "--target", "3=none", "--target", "5=none"});
    EXPECT_EQ(run.exitCode, kExitOk) << run.err;
    EXPECT_NE(run.out.find("0   disk"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("cd/dvd"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("scanner"), std::string::npos) << run.out;
}

TEST_F(CliTest, JsonDocumentsParseBackWithTheFacts)
{
    const CliRun scan = Run({"scan", "--json", "--target", "0=disk:{disk}"});
    // Fatal, because parsing the output of a failed scan could throw and hide the error text.
    ASSERT_EQ(scan.exitCode, kExitOk) << scan.err;
    const auto doc = nlohmann::json::parse(scan.out);
    EXPECT_EQ(doc["adapter"]["base"], 0x378);
    EXPECT_EQ(doc["adapter"]["link_mode_name"], "EPP");
    EXPECT_GT(doc["adapter"]["startup_seconds"].get<double>(), 0.0);
    ASSERT_TRUE(doc["devices"].is_array());
    // The loop alone would pass on a list without id 0; the flag makes sure that the disk entry
    // was checked.
    bool sawDisk = false;
    for (const auto& device : doc["devices"]) {
        if (device["id"] == 0) {
            sawDisk = true;
            EXPECT_TRUE(device["present"].get<bool>());
            EXPECT_EQ(device["type"], 0);
            EXPECT_EQ(device["capacity"]["blocks"], kDiskBlocks);
        }
        EXPECT_NE(device["id"], 7) << "the adapter's own id is never scanned";
    }
    EXPECT_TRUE(sawDisk);
    EXPECT_TRUE(doc["violations"]["simulator"].empty());

    // Bytes 2 to 5 of the READ(10) hold the address: 01 00 00 00 is block 16777216, far past the
    // 131072 blocks of the default disk. Bytes 7 and 8 ask for one block.
    const CliRun failed = Run({"raw", "--json", "-t", "0", "--in", "512", "28", "00", "01", "00", "00", "00",
                               "00", "00", "01", "00"});
    EXPECT_EQ(failed.exitCode, kExitLbaOutOfRange);
    const auto raw = nlohmann::json::parse(failed.out);
    EXPECT_EQ(raw["exit_code"], kExitLbaOutOfRange);
    // Status 2 is CHECK CONDITION, sense key 5 ILLEGAL REQUEST and code 0x21 an address out of
    // range; together they lead to exit code 22.
    EXPECT_EQ(raw["outcome"]["scsi_status"], 2);
    EXPECT_EQ(raw["outcome"]["sense"]["key"], 5);
    EXPECT_EQ(raw["outcome"]["sense"]["asc"], 0x21);
    EXPECT_TRUE(raw.contains("error"));
}

// ---- Data to and from the device ------------------------------------------

TEST_F(CliTest, WriteThenReadRoundTripsThroughTheImage)
{
    // Seed 99 makes the new blocks differ from the ones they replace: the first starts with 99,
    // while block 7 of the disk starts with 7 * 13 = 91.
    const std::string blocks = Pattern(3 * kBlock, 99);
    WriteFile(Path("in.bin"), blocks);
    const std::string before = ReadFile(Disk());

    const CliRun write = Run({"write", "--target", "0=disk:{disk}", "-t", "0", "--lba", "7", "-i", "{dir}/in.bin"});
    ASSERT_EQ(write.exitCode, kExitOk) << write.err;
    EXPECT_NE(write.out.find("wrote 3 blocks at LBA 7"), std::string::npos) << write.out;

    // Exactly blocks 7-9 changed, and the image kept its size.
    std::string expected = before;
    // Replaces 1536 bytes from offset 3584; comparing the whole image also catches a write that
    // strays into other blocks.
    expected.replace(7 * kBlock, blocks.size(), blocks);
    EXPECT_EQ(ReadFile(Disk()), expected);

    // Reads blocks 6 to 10, so one unchanged block on each side frames the three written ones.
    const CliRun read = Run({"read", "--target", "0=disk:{disk}", "-t", "0", "--lba", "6", "--count", "5", "-o",
                             "{dir}/out.bin"});
    ASSERT_EQ(read.exitCode, kExitOk) << read.err;
    EXPECT_EQ(ReadFile(Path("out.bin")), expected.substr(6 * kBlock, 5 * kBlock));

    // stdin and stdout work the same way.
    const CliRun toStdout = Run({"read", "--target", "0=disk:{disk}", "-t", "0", "--lba", "7", "--count", "3"});
    ASSERT_EQ(toStdout.exitCode, kExitOk) << toStdout.err;
    // Equality, not a search: a status message mixed into stdout would spoil the data.
    EXPECT_EQ(toStdout.out, blocks);
    const std::string other = Pattern(kBlock, 5);
    WriteFile(Path("one.bin"), other);
    // Block 255 is the last one, so this is also the upper edge of the allowed range. Without -i
    // the data comes from stdin.
    const CliRun fromStdin = Run({"write", "--target", "0=disk:{disk}", "-t", "0", "--lba", "255"}, Path("one.bin"));
    ASSERT_EQ(fromStdin.exitCode, kExitOk) << fromStdin.err;
    EXPECT_EQ(ReadFile(Disk()).substr(255 * kBlock), other);
}

TEST_F(CliTest, CopyTakesTheWholeDeviceWithPlainProgressOffATerminal)
{
    const CliRun copy = Run({"copy", "--target", "0=disk:{disk}", "-t", "0", "-o", "{dir}/copy.bin"});
    ASSERT_EQ(copy.exitCode, kExitOk) << copy.err;
    EXPECT_EQ(ReadFile(Path("copy.bin")), ReadFile(Disk()));
    EXPECT_NE(copy.err.find("100% 128.0 KiB of 128.0 KiB  virtual "), std::string::npos) << copy.err;
    EXPECT_NE(copy.err.find("0:00 left; host "), std::string::npos) << copy.err;
    // Stderr is a file here, so progress must come as plain lines without the carriage returns
    // that redraw a bar.
    EXPECT_EQ(copy.err.find('\r'), std::string::npos) << "a bar drawn into a pipe";
    EXPECT_NE(copy.out.find("virtual time"), std::string::npos) << copy.out;
    EXPECT_NE(copy.out.find("host time"), std::string::npos) << copy.out;
}

// ---- Raw commands and their outcomes --------------------------------------

TEST_F(CliTest, RawCommandsShowStatusSenseAndData)
{
    // In the INQUIRY, 24 is the allocation length, 36 bytes; offering room for 100 gives the
    // overrun status with 36 received, yet still exit code 0. The CD-ROM's 05 80 is device type 5
    // with the removable bit set. READ(10) asks for block 0x100 = 256, the first one past the last
    // block, 255. For LUN 2 the second command byte is 2 << 5 = 0x40.
    const std::vector<Invocation> cases = {
        {"INQUIRY", {"raw", "-t", "0", "--in", "36", "12", "00", "00", "00", "24", "00"}, kExitOk,
         {"SRB status: SRB_STATUS_SUCCESS", "SCSI status: GOOD", "Received 36 of 36 bytes", "00000000  00"}},
        {"INQUIRY into more room than it fills", {"raw", "-t", "0", "--in", "100", "12", "00", "00", "00", "24", "00"},
         kExitOk, {"SRB status: SRB_STATUS_DATA_OVERRUN", "Received 36 of 100 bytes"}},
        {"INQUIRY as one word", {"raw", "-t", "3", "--in", "36", "120000002400"}, kExitOk,
         {"SCSI status: GOOD", "00000000  05 80"}},
        {"unknown operation code", {"raw", "-t", "0", "02", "00", "00", "00", "00", "00"}, kExitInvalidOpcode,
         {"SCSI status: CHECK CONDITION", "Sense: ILLEGAL REQUEST: INVALID COMMAND OPERATION CODE (asc 0x20"},
         {"CHECK CONDITION, ILLEGAL REQUEST"}},
        {"READ(10) past the end", {"raw", "--target", "0=disk:{disk}", "-t", "0", "--in", "512",
                                   "28 00 00 00 01 00 00 00 01 00"},
         kExitLbaOutOfRange, {"LOGICAL BLOCK ADDRESS OUT OF RANGE"}},
        {"absent LUN", {"raw", "-t", "0", "-l", "2", "00", "40", "00", "00", "00", "00"}, kExitIllegalRequest,
         {"LOGICAL UNIT NOT SUPPORTED"}},
        {"nobody at the id", {"raw", "-t", "1", "00", "00", "00", "00", "00", "00"}, kExitDeviceNotPresent,
         {"SRB_STATUS_SELECTION_TIMEOUT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRun(Run(c.args), c);
    }
}

TEST_F(CliTest, InquiryAndCapacityDecodeTheirAnswers)
{
    // An absent logical unit gives kExitDeviceNotPresent here, while the raw command to one ends
    // in kExitIllegalRequest. The last address is one less than the block count: 255 for 256
    // blocks, and 256 * 512 = 131072 bytes.
    const std::vector<Invocation> cases = {
        {"inquiry of the CD-ROM", {"inquiry", "-t", "3"}, kExitOk,
         {"device type: 5 (cd/dvd)", "Removable medium: yes", "Vendor identification:"}},
        {"inquiry of an absent LUN", {"inquiry", "-t", "0", "-l", "1"}, kExitDeviceNotPresent, {},
         {"no logical unit 1 at id 0"}},
        {"capacity of the image disk", {"capacity", "--target", "0=disk:{disk}", "-t", "0"}, kExitOk,
         {"Last LBA=255 (0xff), Number of logical blocks=256", "Logical block length=512 bytes",
          "Device size: 131072 bytes (128.0 KiB)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRun(Run(c.args), c);
    }
}

TEST_F(CliTest, TraceRunsTheVerbBehindIt)
{
    const CliRun trace = Run({"trace", "--level", "bus", "inquiry", "-t", "0"});
    ASSERT_EQ(trace.exitCode, kExitOk) << trace.err;
    EXPECT_NE(trace.out.find(" bus "), std::string::npos) << trace.out;
    // The default level used below does show link cycles, so their absence here comes from the
    // level option.
    EXPECT_EQ(trace.out.find(" link "), std::string::npos) << "bus level shows no link cycles";
    EXPECT_NE(trace.out.find("Vendor identification:"), std::string::npos) << trace.out;

    const CliRun link = Run({"trace", "capacity", "-t", "0"});
    ASSERT_EQ(link.exitCode, kExitOk) << link.err;
    EXPECT_NE(link.out.find(" link "), std::string::npos) << link.out;
}

TEST_F(CliTest, BenchShowsEveryLinkModeAtBothSizes)
{
    const CliRun bench = Run({"bench", "--repeat", "1", "--json"});
    ASSERT_EQ(bench.exitCode, kExitOk) << bench.err;
    const auto doc = nlohmann::json::parse(bench.out);
    // Collects mode and size in the order printed; the comparison after the loop then pins that
    // order and fails on a missing or extra row, or an empty list.
    std::vector<std::string> modes;
    for (const auto& row : doc["bench"]) {
        modes.push_back(row["link_mode"].get<std::string>() + "/" + std::to_string(row["bytes"].get<int>()));
        EXPECT_GT(row["virtual_kb_per_second"].get<double>(), 0.0);
        EXPECT_GE(row["accesses_per_byte"].get<double>(), 1.0) << "a byte cannot cross in less than one access";
    }
    EXPECT_EQ(modes, (std::vector<std::string>{"nibble/4096", "nibble/65536", "split/4096", "split/65536",
                                               "byte/4096", "byte/65536", "EPP/4096", "EPP/65536"}));
}

// ---- Bad input: a clear error, the documented code, the image untouched ----

TEST_F(CliTest, BadInputIsRefusedAndNeverChangesTheImage)
{
    WriteFile(Path("partial.bin"), std::string(kBlock + 100, 'x'));
    WriteFile(Path("two.bin"), std::string(2 * kBlock, 'y'));
    WriteFile(Path("four.bin"), std::string(4 * kBlock, 'y'));
    WriteFile(Path("short.img"), std::string(kBlock * 3 + 1, 'z'));
    const std::string disk = "0=disk:{disk}";
    const std::vector<Invocation> cases = {
        {"unknown flag", {"scan", "--bogus"}, kExitUsage, {}, {"orvane scan: ", "--bogus"}},
        {"unknown verb", {"frobnicate"}, kExitUsage, {}, {"orvane: unknown verb 'frobnicate'"}},
        {"unknown verb with an escape in it", {"sc\x1b[2Jan"}, kExitUsage, {}, {"orvane: unknown verb 'sc\\x1b[2Jan'"}},
        {"malformed CDB: not hex", {"raw", "--target", disk, "-t", "0", "2a", "00", "zz"}, kExitUsage, {},
         {"malformed CDB: 'zz' is not hex"}},
        {"malformed CDB: too short", {"raw", "--target", disk, "-t", "0", "2a", "00"}, kExitUsage, {},
         {"malformed CDB"}},
        {"malformed CDB: wrong length for its group",
         {"raw", "--target", disk, "-t", "0", "2a", "00", "00", "00", "00", "00"}, kExitUsage, {},
         {"operation code 0x2A takes 10 bytes, 6 given"}},
        {"read past the end", {"read", "--target", disk, "-t", "0", "--lba", "250", "--count", "7"}, kExitUsage, {},
         {"past the end of the device (256 blocks"}},
        {"write past the end", {"write", "--target", disk, "-t", "0", "--lba", "255", "-i", "{dir}/two.bin"},
         kExitUsage, {}, {"past the end"}},
        {"write past the end, by less than the input's blocks",
         {"write", "--target", disk, "-t", "0", "--lba", "255", "-i", "{dir}/four.bin"}, kExitUsage, {},
         {"four.bin: runs past the end of the device: more than the 512 bytes from LBA 255 to its end (256 blocks of 512 bytes: LBA 0 to 255)"}},
        {"write of an endless input", {"write", "--target", disk, "-t", "0", "--lba", "0", "-i", "/dev/zero"},
         kExitUsage, {}, {"/dev/zero: runs past the end of the device: more than the 131072 bytes from LBA 0"}},
        {"negative LBA", {"read", "--target", disk, "-t", "0", "--lba", "-1", "--count", "1"}, kExitUsage, {},
         {"--lba: -1 is not a number from 0 to 18446744073709551615"}},
        {"negative count", {"read", "--target", disk, "-t", "0", "--lba", "0", "--count", "-5"}, kExitUsage, {},
         {"--count: -5 is not a number from 1 to 18446744073709551615"}},
        {"LBA past 64 bits", {"write", "--target", disk, "-t", "0", "--lba", "18446744073709551616", "-i",
                              "{dir}/two.bin"},
         kExitUsage, {}, {"--lba: 18446744073709551616 is not a number from 0"}},
        {"count that wraps past the LBA", {"read", "--target", disk, "-t", "0", "--lba", "2", "--count",
                                           "18446744073709551615"},
         kExitUsage, {}, {"18446744073709551615 blocks at LBA 2 run past the end of the device (256 blocks: LBA 0 to 255)"}},
        {"access faster than a PC's port", {"scan", "--io-cycle", "250"}, kExitUsage, {},
         {"--io-cycle: 250 ns is no port access a PC makes: from 500 ns"}},
        {"access of 1 ns", {"scan", "--port", "0x378=spp,adapter", "--io-cycle", "1"}, kExitUsage, {},
         {"--io-cycle: 1 ns is no port access"}},
        {"partial block", {"write", "--target", disk, "-t", "0", "--lba", "0", "-i", "{dir}/partial.bin"},
         kExitUsage, {}, {"612 bytes is not a whole number of 512-byte blocks"}},
        {"missing input file", {"write", "--target", disk, "-t", "0", "--lba", "0", "-i", "{dir}/absent.bin"},
         kExitFileError, {}, {"absent.bin: cannot open"}},
        {"missing image", {"scan", "--target", "1=disk:{dir}/absent.img"}, kExitFileError},
        {"unreadable image (a directory)", {"scan", "--target", "1=disk:{dir}"}, kExitFileError},
        {"image not whole blocks", {"scan", "--target", "1=disk:{dir}/short.img"}, kExitFileError},
        {"id out of range", {"inquiry", "--target", disk, "-t", "8"}, kExitUsage},
        {"target id out of range", {"scan", "--target", "9=scanner"}, kExitUsage, {}, {"the id must be 0 to 7"}},
        {"the adapter's own id", {"inquiry", "--target", disk, "-t", "7"}, kExitUsage, {},
         {"id 7 is the adapter's own"}},
        {"no device at the id", {"read", "--target", disk, "-t", "1", "--lba", "0", "--count", "1"},
         kExitDeviceNotPresent, {}, {"no device at id 1"}},
        {"unknown port kind", {"scan", "--port", "0x378=ecp,adapter"}, kExitUsage, {}, {"unknown kind 'ecp'"}},
        {"no parallel-port base", {"scan", "--port", "0x300=epp,adapter"}, kExitUsage, {},
         {"the base must be 0x378, 0x278 or 0x3BC"}},
        {"output over the image", {"read", "--target", disk, "-t", "0", "--lba", "0", "--count", "1", "-o", "{disk}"},
         kExitUsage, {}, {"is the image of a device on this machine"}},
        {"copy over the image", {"copy", "--target", disk, "-t", "0", "-o", "{disk}"}, kExitUsage},
        {"partial CD-ROM block", {"write", "--target", disk, "-t", "3", "--lba", "0", "-i", "{dir}/two.bin"},
         kExitUsage, {}, {"1024 bytes is not a whole number of 2048-byte blocks"}},
        {"write to the CD-ROM", {"write", "--target", disk, "-t", "3", "--lba", "0", "-i", "{dir}/four.bin"},
         kExitDataProtect, {}, {"CHECK CONDITION, DATA PROTECT"}},
    };
    const uint64_t fingerprint = Fingerprint(Disk());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = Run(c.args);
        ExpectRun(run, c);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one clear line:\n" << run.err;
        EXPECT_EQ(Fingerprint(Disk()), fingerprint);
    }
}

TEST_F(CliTest, ReadOnlyImageRefusesWritesAndStaysAsItWas)
{
    WriteFile(Path("one.bin"), std::string(kBlock, 'w'));
    fs::permissions(Disk(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const uint64_t fingerprint = Fingerprint(Disk());
    const CliRun run = Run({"write", "--target", "0=disk:{disk}", "-t", "0", "--lba", "0", "-i", "{dir}/one.bin"});
    // A file error, not kExitDataProtect, which the CD-ROM write gets from the device.
    EXPECT_EQ(run.exitCode, kExitFileError) << run.err;
    EXPECT_NE(run.err.find("read-only"), std::string::npos) << run.err;
    EXPECT_EQ(Fingerprint(Disk()), fingerprint);
    // Reading it is still fine.
    const CliRun read = Run({"read", "--target", "0=disk:{disk}", "-t", "0", "--lba", "0", "--count", "1"});
    EXPECT_EQ(read.exitCode, kExitOk) << read.err;
}

TEST_F(CliTest, HelpForTheCommandAndEveryVerb)
{
    // The last entry asks for help on a verb behind trace, which must also end in a usage text
    // with exit code 0.
    const std::vector<std::vector<std::string>> asks = {
        {"--help"}, {"scan", "--help"}, {"inquiry", "--help"}, {"capacity", "--help"}, {"raw", "--help"},
        {"read", "--help"}, {"write", "--help"}, {"copy", "--help"}, {"trace", "--help"}, {"bench", "--help"},
        {"trace", "read", "--help"},
    };
    for (const auto& ask : asks) {
        // Shows the first word only, so "trace read" appears as "trace" in a failure.
        SCOPED_TRACE(ask.front());
        const CliRun run = Run(ask);
        EXPECT_EQ(run.exitCode, kExitOk) << run.err;
        EXPECT_NE(run.out.find("Usage:"), std::string::npos) << run.out;
    }
    const CliRun top = Run({"--help"});
    for (const char* verb : {"scan", "inquiry", "capacity", "raw", "read", "write", "copy", "trace", "bench"}) {
        EXPECT_NE(top.out.find(verb), std::string::npos) << verb;
    }
}

// The help comes from the tables the parser and the exit codes use, so it
// can leave out neither a device kind nor an exit code.
TEST_F(CliTest, HelpNamesEveryDeviceKindAndEveryExitCode)
{
    const CliRun top = Run({"--help"});
    ASSERT_EQ(top.exitCode, kExitOk) << top.err;
    for (const auto& kind : sim::DeviceKinds()) {
        if (!kind.name.empty()) {
            EXPECT_NE(top.out.find("ID=" + std::string(kind.name)), std::string::npos) << kind.name;
        }
    }
    for (const auto& row : ExitCodeRows()) {
        EXPECT_NE(top.out.find(std::to_string(ToInt(row.code)) + " " + std::string(row.brief)), std::string::npos) << row.brief;
    }
}

}  // namespace
}  // namespace orvane::tools::testing
