// What the command does when an image's file fails it or is not its alone: a
// write the file refuses, a flush that cannot make the writes durable (from a
// preloaded file layer, tests/support/failing_files.cpp, that fails pwrite or
// fsync on one file as a full or failing disk would), an image another
// program holds, a FIFO named as an image. Exit codes by their names, since
// their numbers belong to the command's table.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "tests/tools/cli_runner.h"
#include "tools/exit_codes.h"

namespace orvane::tools::testing {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBlock = 512;
constexpr size_t kDiskBlocks = 64;

std::string Pattern(size_t bytes, unsigned seed)
{
    std::string data(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) {
        data[i] = static_cast<char>((i * 7 + i / kBlock * 13 + seed) & 0xFF);
    }
    return data;
}

// The environment of the runs inside it: the failing layer preloaded and
// told what to fail.
class FailingFiles {
public:
    FailingFiles(const fs::path& file, int writeErrno, int writeAfter, int fsyncErrno)
    {
        ::setenv("LD_PRELOAD", ORVANE_FAILING_FILES, 1);
        // A sanitized build wants its runtime first; the layer only passes
        // the calls on to it.
        const char* asan = std::getenv("ASAN_OPTIONS");
        previousAsan_ = asan != nullptr ? std::optional<std::string>(asan) : std::nullopt;
        ::setenv("ASAN_OPTIONS", (previousAsan_.value_or("") + ":verify_asan_link_order=0").c_str(), 1);
        ::setenv("ORVANE_TEST_FAIL_FILE", file.c_str(), 1);
        ::setenv("ORVANE_TEST_FAIL_WRITE", std::to_string(writeErrno).c_str(), 1);
        ::setenv("ORVANE_TEST_FAIL_WRITE_AFTER", std::to_string(writeAfter).c_str(), 1);
        ::setenv("ORVANE_TEST_FAIL_FSYNC", std::to_string(fsyncErrno).c_str(), 1);
    }
    ~FailingFiles()
    {
        for (const char* name : {"LD_PRELOAD", "ORVANE_TEST_FAIL_FILE", "ORVANE_TEST_FAIL_WRITE",
                                 "ORVANE_TEST_FAIL_WRITE_AFTER", "ORVANE_TEST_FAIL_FSYNC"}) {
            ::unsetenv(name);
        }
        if (previousAsan_) {
            ::setenv("ASAN_OPTIONS", previousAsan_->c_str(), 1);
        } else {
            ::unsetenv("ASAN_OPTIONS");
        }
    }

private:
    std::optional<std::string> previousAsan_;
};

class ImageFaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               ("orvane-image-faults-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        WriteFile(Image(), Pattern(kDiskBlocks * kBlock, 1));
        WriteFile(Path("four.bin"), std::string(4 * kBlock, 'w'));
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path Path(const std::string& name) const { return dir_ / name; }
    fs::path Image() const { return Path("disk.img"); }
    std::string Target() const { return "0=disk:" + Image().string(); }

    fs::path dir_;
};

std::string Describe(const CliRun& run)
{
    return "stdout:\n" + run.out + "stderr:\n" + run.err;
}

// A refused write leaves the file as it was, says why, and is the request's
// failure; a flush that fails fails the verb that needed it.
TEST_F(ImageFaultsTest, AFailingFileSystemFailsTheRequestAndChangesNothing)
{
    struct Case {
        const char* name;
        std::vector<std::string> verb;  // -t 0 and the target follow
        int writeErrno;
        int writeAfter;  // bytes written before the write fails
        int fsyncErrno;
        ExitCode exit;
        const char* because;  // on stderr
        bool imageKept;       // the image's bytes stay as they were
    };
    const std::string four = Path("four.bin").string();
    const std::vector<Case> cases = {
        {"write, full file system", {"write", "--lba", "8", "-i", four}, ENOSPC, 0, 0, ExitCode::MediumError,
         "No space left on device (ENOSPC)", true},
        {"write, full after the first block", {"write", "--lba", "8", "-i", four}, ENOSPC, kBlock, 0,
         ExitCode::MediumError, "No space left on device (ENOSPC)", true},
        {"write, I/O error", {"write", "--lba", "8", "-i", four}, EIO, 0, 0, ExitCode::MediumError,
         "Input/output error (EIO)", true},
        {"write, flush fails", {"write", "--lba", "8", "-i", four}, 0, 0, EIO, ExitCode::FileError,
         "Input/output error (EIO)", false},
        {"raw SYNCHRONIZE CACHE(10), flush fails", {"raw", "35", "00", "00", "00", "00", "00", "00", "00", "00", "00"},
         0, 0, EIO, ExitCode::MediumError, "Input/output error (EIO)", true},
        {"raw WRITE(10), full file system",
         {"raw", "--out", four, "2a", "00", "00", "00", "00", "08", "00", "00", "04", "00"}, ENOSPC, 3 * kBlock, 0,
         ExitCode::MediumError, "No space left on device (ENOSPC)", true},
    };
    const std::string before = ReadFile(Image());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Image(), before);
        std::vector<std::string> args = c.verb;
        args.insert(args.begin() + 1, {"-t", "0", "--target", Target()});
        CliRun run;
        {
            const FailingFiles failing(Image(), c.writeErrno, c.writeAfter, c.fsyncErrno);
            run = RunCli(args);
        }
        EXPECT_EQ(run.exitCode, ToInt(c.exit)) << Describe(run);
        EXPECT_NE(run.err.find(c.because), std::string::npos) << Describe(run);
        EXPECT_NE(run.err.find(Image().string()), std::string::npos) << "the image is named\n" << Describe(run);
        if (c.imageKept) {
            EXPECT_EQ(ReadFile(Image()), before) << "the image changed";
        }
    }
}

// On a machine that keeps running, a write the file refused is not what a
// later read of the same blocks finds.
TEST_F(ImageFaultsTest, ARefusedWriteIsNotReadBackLater)
{
    WriteFile(Path("script.txt"), "write -t 0 --lba 8 -i " + Path("four.bin").string() + "\n" +
                                      "read -t 0 --lba 8 --count 4 -o " + Path("back.bin").string() + "\n");
    const std::string before = ReadFile(Image());
    CliRun run;
    {
        const FailingFiles failing(Image(), ENOSPC, kBlock, 0);
        run = RunCli({"script", "-k", "--target", Target(), Path("script.txt").string()});
    }
    EXPECT_EQ(run.exitCode, ToInt(ExitCode::MediumError)) << Describe(run);
    EXPECT_NE(run.out.find("line 2: ok"), std::string::npos) << Describe(run);
    EXPECT_EQ(ReadFile(Path("back.bin")), before.substr(8 * kBlock, 4 * kBlock));
    EXPECT_EQ(ReadFile(Image()), before);
}

// An image another program holds a lock on: a writable device needs it to
// itself, a read-only one shares it with other readers.
TEST_F(ImageFaultsTest, AnImageLockedByAnotherProgramIsRefusedUnlessBothOnlyRead)
{
    WriteFile(Path("cd.iso"), Pattern(16 * 2048, 3));
    struct Case {
        const char* name;
        int held;              // the other program's lock
        std::string target;
        std::string id;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"writer holds it, writable disk", LOCK_EX, Target(), "0", true},
        {"writer holds it, read-only disk", LOCK_EX, Target() + ",ro", "0", true},
        {"readers hold it, writable disk", LOCK_SH, Target(), "0", true},
        {"readers hold it, read-only disk", LOCK_SH, Target() + ",ro", "0", false},
        {"readers hold it, CD-ROM", LOCK_SH, "3=cdrom:" + Path("cd.iso").string(), "3", false},
        {"writer holds it, CD-ROM", LOCK_EX, "3=cdrom:" + Path("cd.iso").string(), "3", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = c.id == "3" ? Path("cd.iso") : Image();
        const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, c.held | LOCK_NB), 0);
        const CliRun run = RunCli({"capacity", "-t", c.id, "--target", c.target});
        ::close(fd);
        if (c.refused) {
            EXPECT_EQ(run.exitCode, ToInt(ExitCode::FileError)) << Describe(run);
            EXPECT_NE(run.err.find("is in use by another program"), std::string::npos) << Describe(run);
        } else {
            EXPECT_EQ(run.exitCode, ToInt(ExitCode::Success)) << Describe(run);
        }
    }
}

// A FIFO is no image, whichever way it would be opened; it is refused at
// once rather than waited on until a writer comes.
TEST_F(ImageFaultsTest, AFifoIsRefusedAtOnce)
{
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
    const std::string fifo = Path("fifo").string();
    for (const std::string& target : {"0=disk:" + fifo, "0=disk:" + fifo + ",ro", "3=cdrom:" + fifo}) {
        SCOPED_TRACE(target);
        const CliRun run = RunCli({"scan", "--target", target});
        EXPECT_EQ(run.exitCode, ToInt(ExitCode::FileError)) << Describe(run);
        EXPECT_NE(run.err.find("is not a regular file"), std::string::npos) << Describe(run);
    }
}

}  // namespace
}  // namespace orvane::tools::testing
