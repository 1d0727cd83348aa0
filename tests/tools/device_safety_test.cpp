// What the command must never do to the user's images: let a closed standard
// descriptor turn an image into stdout, write to an image meant to stay as it
// is, or let a device sit on the adapter's own id. Exit codes by their names,
// since their numbers belong to the command's table.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/tools/cli_runner.h"
#include "tools/exit_codes.h"

namespace orvane::tools::testing {
namespace {

namespace fs = std::filesystem;

// Runs the command line tool as a child process against small disk images in a temporary
// directory, then compares exit code, message text and image bytes with what each case expects.
// The fixture makes two images of different content and a one-block input file anew for each test,
// so a test may alter them freely. Most tests are tables of argument lists: the fixture fills in
// the directory, the runner returns exit code, signal and both output streams, and the images are
// read back from disk. That last step matters, since a correct exit code alone would not show that
// an image was left as it was.
constexpr size_t kBlock = 512;
// 64 blocks of 512 bytes make 32768 bytes. The block addresses used below, the highest being 7,
// have to stay under this count.
constexpr size_t kDiskBlocks = 64;

// The block term keeps blocks apart: 512 * 5 is a multiple of 256, so without it every block would
// hold the same bytes and a transfer from the wrong address would go unnoticed. With seed 1, block
// 3 starts at 3 * 11 + 1 = 34. Images made with seeds 1 and 2 differ in every byte.
std::string Pattern(size_t bytes, unsigned seed)
{
    std::string data(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) {
        data[i] = static_cast<char>((i * 5 + i / kBlock * 11 + seed) & 0xFF);
    }
    return data;
}

class DeviceSafetyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name together keep tests that run at the same time out of each
        // other's directory. A directory left by an earlier process with the same id is removed
        // first.
        dir_ = fs::temp_directory_path() /
               ("orvane-safety-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        WriteFile(Path("a.img"), Pattern(kDiskBlocks * kBlock, 1));
        WriteFile(Path("b.img"), Pattern(kDiskBlocks * kBlock, 2));
        WriteFile(Path("one.bin"), std::string(kBlock, 'w'));
    }
    void TearDown() override
    {
        // A test may leave an image without write permission; the owner's bits are added back
        // before the directory is removed. This overload throws if an image is missing, so tests
        // must not delete them.
        for (const char* image : {"a.img", "b.img"}) {
            fs::permissions(Path(image), fs::perms::owner_all, fs::perm_options::add);
        }
        fs::remove_all(dir_);
    }

    fs::path Path(const std::string& name) const { return dir_ / name; }

    // Works on its own copy, so the case tables keep their placeholders and can be expanded again.
    // The search restarts at the front after each replacement, so it ends only if the directory's
    // path does not itself contain the placeholder.
    std::vector<std::string> Expand(std::vector<std::string> args) const
    {
        for (auto& arg : args) {
            for (size_t at = arg.find("{dir}"); at != std::string::npos; at = arg.find("{dir}")) {
                arg.replace(at, 5, dir_.string());
            }
        }
        return args;
    }

    fs::path dir_;
};

std::string Describe(const CliRun& run)
{
    return "stdout:\n" + run.out + "stderr:\n" + run.err;
}

// ---- Closed standard descriptors ------------------------------------------

TEST_F(DeviceSafetyTest, ClosedStandardDescriptorsNeverBecomeAnImage)
{
    // POSIX gives a newly opened file the lowest free descriptor. With 1 closed, an image opened
    // next could become descriptor 1, and data meant for stdout would land in it. The rows
    // therefore close each descriptor alone and then all three, with two images open where more
    // than one slot is free or the first is.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<int> closed;
        const char* copyOf;  // the copy's output must equal this image, when set
    };
    const std::string a = "0=disk:{dir}/a.img";
    const std::string b = "1=disk:{dir}/b.img";
    const std::vector<Case> cases = {
        {"stdout closed: read's data", {"read", "-t", "0", "--lba", "5", "--count", "1", "--target", a}, {1},
         nullptr},
        {"stderr closed: copy's progress", {"copy", "-t", "0", "-o", "{dir}/c.bin", "--target", a}, {2}, "a.img"},
        {"stdin closed: two images", {"copy", "-t", "1", "-o", "{dir}/c.bin", "--target", a, "--target", b}, {0},
         "b.img"},
        {"all three closed", {"copy", "-t", "0", "-o", "{dir}/c.bin", "--target", a, "--target", b}, {0, 1, 2},
         "a.img"},
    };
    const std::string imageA = ReadFile(Path("a.img"));
    const std::string imageB = ReadFile(Path("b.img"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a copy left by an earlier row could pass for the output of this one.
        fs::remove(Path("c.bin"));
        const CliRun run = RunCliClosing(Expand(c.args), c.closed);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitCode, ToInt(ExitCode::Success)) << Describe(run);
        EXPECT_EQ(ReadFile(Path("a.img")), imageA) << "a.img changed";
        EXPECT_EQ(ReadFile(Path("b.img")), imageB) << "b.img changed";
        if (c.copyOf != nullptr) {
            EXPECT_EQ(ReadFile(Path("c.bin")), ReadFile(Path(c.copyOf)));
        }
    }
}

// ---- Read-only images are write-protected disks ---------------------------

enum class Protection { None, NoWritePermission, FlaggedReadOnly };

// None and NoWritePermission give the same text, because there the difference lies in the file's
// mode, which the caller has to set. Only FlaggedReadOnly shows in the argument.
std::string TargetFor(Protection protection)
{
    return protection == Protection::FlaggedReadOnly ? "0=disk:{dir}/a.img,ro" : "0=disk:{dir}/a.img";
}

// Runs each request under both kinds of protection. Raw writes reach the device and come back as
// DATA PROTECT, while the write verb ends in a file error, hence an exit code for each row. In
// MODE SENSE's answer, 0b counts the 11 bytes after it, 80 is the write-protect bit and 08 the
// length of the block descriptor.
TEST_F(DeviceSafetyTest, ReadOnlyImageAnswersEveryChangeWithDataProtect)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;  // --target follows
        ExitCode exit;
        const char* line;  // on stdout or stderr
    };
    const std::vector<Case> cases = {
        {"raw WRITE(10)",
         {"raw", "-t", "0", "--out", "{dir}/one.bin", "2a", "00", "00", "00", "00", "03", "00", "00", "01", "00"},
         ExitCode::DataProtect, "DATA PROTECT: WRITE PROTECTED (asc 0x27"},
        {"raw WRITE(6)", {"raw", "-t", "0", "--out", "{dir}/one.bin", "0a", "00", "00", "07", "01", "00"},
         ExitCode::DataProtect, "DATA PROTECT: WRITE PROTECTED (asc 0x27"},
        {"write", {"write", "-t", "0", "--lba", "2", "-i", "{dir}/one.bin"}, ExitCode::FileError, "read-only"},
        {"MODE SENSE shows the write-protect bit", {"raw", "-t", "0", "--in", "12", "1a", "00", "3f", "00", "0c", "00"},
         ExitCode::Success, "0b 00 80 08"},
        {"read", {"read", "-t", "0", "--lba", "0", "--count", "2", "-o", "{dir}/r.bin"}, ExitCode::Success, ""},
    };
    const std::string before = ReadFile(Path("a.img"));
    for (const Protection protection : {Protection::NoWritePermission, Protection::FlaggedReadOnly}) {
        // The first pass replaces the whole mode with read bits; the second gives the owner write
        // access back, so that only the flag in the target can be what protects the image.
        if (protection == Protection::NoWritePermission) {
            fs::permissions(Path("a.img"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        } else {
            fs::permissions(Path("a.img"), fs::perms::owner_all, fs::perm_options::add);
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (protection == Protection::FlaggedReadOnly ? " (,ro)" : " (chmod a-w)"));
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"--target", TargetFor(protection)});
            const CliRun run = RunCli(Expand(args));
            EXPECT_EQ(run.signal, 0);
            EXPECT_EQ(run.exitCode, ToInt(c.exit)) << Describe(run);
            EXPECT_NE((run.out + run.err).find(c.line), std::string::npos) << Describe(run);
            EXPECT_EQ(ReadFile(Path("a.img")), before) << "the image changed";
        }
    }
    // Both passes write this file, so the check sees the last one's result: blocks 0 and 1, 1024
    // bytes.
    EXPECT_EQ(ReadFile(Path("r.bin")), before.substr(0, 2 * kBlock));
}

// The same requests on a writable image do change it: the protection above
// is the device's, not a request that never worked.
TEST_F(DeviceSafetyTest, WritableImageTakesTheSameWrites)
{
    const std::string target = TargetFor(Protection::None);
    const CliRun sense = RunCli(Expand({"raw", "-t", "0", "--in", "12", "1a", "00", "3f", "00", "0c", "00",
                                        "--target", target}));
    EXPECT_EQ(sense.exitCode, ToInt(ExitCode::Success)) << Describe(sense);
    // The third byte is 00 here, against 80 on a protected image; the other three are the same.
    EXPECT_NE(sense.out.find("0b 00 00 08"), std::string::npos) << sense.out;

    const CliRun write = RunCli(Expand({"raw", "-t", "0", "--out", "{dir}/one.bin", "2a", "00", "00", "00", "00",
                                        "03", "00", "00", "01", "00", "--target", target}));
    EXPECT_EQ(write.exitCode, ToInt(ExitCode::Success)) << Describe(write);
    // The command bytes 00 00 00 03 address block 3, which is bytes 1536 to 2047. Neighbouring
    // bytes of the pattern differ by 5, so a block of equal bytes can only come from the write.
    EXPECT_EQ(ReadFile(Path("a.img")).substr(3 * kBlock, kBlock), std::string(kBlock, 'w'));
}

// ---- The adapter's own id -------------------------------------------------

TEST_F(DeviceSafetyTest, DeviceOnTheAdapterIdIsAUsageError)
{
    // The conflict is an error even when the command addresses another id: the third row writes to
    // id 1 while the disk sits at 7. The message names where the adapter's id came from, an option
    // or the default. The last row follows the advice given in the first one's message and
    // succeeds.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        ExitCode exit;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"/i0 over the default disk", {"scan", "--options", "/i0"}, ExitCode::Usage,
         "id 0 is the adapter's own (--options /i0), but the machine has a disk there; give --target 0=none"},
        {"/i5 over the scanner", {"inquiry", "-t", "0", "--options", "/z0/i5"}, ExitCode::Usage,
         "id 5 is the adapter's own (--options /z0/i5), but the machine has the scanner there"},
        {"a disk at the default 7",
         {"write", "-t", "1", "--lba", "0", "-i", "{dir}/one.bin", "--target", "7=disk:{dir}/a.img"},
         ExitCode::Usage, "id 7 is the adapter's own (the default), but the machine has a disk there"},
        {"/i0 with the id emptied", {"scan", "--options", "/i0", "--target", "0=none"}, ExitCode::Success,
         "initiator id 0"},
    };
    const std::string before = ReadFile(Path("a.img"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = RunCli(Expand(c.args));
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitCode, ToInt(c.exit)) << Describe(run);
        // Both streams are searched, so a row need not say whether its text is an error or
        // ordinary output.
        EXPECT_NE((run.out + run.err).find(c.line), std::string::npos) << Describe(run);
        EXPECT_EQ(ReadFile(Path("a.img")), before);
    }
}

}  // namespace
}  // namespace orvane::tools::testing
