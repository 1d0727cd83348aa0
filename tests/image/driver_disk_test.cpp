// The driver floppy (`make disk`), read back with mtools: a 1.44 MB FAT12
// image whose files are exactly the build's images and the tree's setup
// files, in the places txtsetup.oem and oemsetup.inf name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

// Both directories are fixed when the test is compiled. The three constants are initialized in the
// order written, and kDisk needs kBuild to come first.
const fs::path kBuild = ORVANE_NT_BUILD_DIR;
const fs::path kSource = ORVANE_SOURCE_DIR;
const fs::path kDisk = kBuild / "orvane-disk.img";

// A file that cannot be opened reads as an empty string, not as an error, so callers must check
// for empty where that matters.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DriverDisk : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kDisk)) << kDisk << " is missing: build it with `make disk`";
        // The process id keeps runs at the same time apart. Anything an earlier process with the
        // same id left there is removed first.
        dir_ = fs::temp_directory_path() / ("orvane-disk-test-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The file at `path` on the floppy, copied out with mcopy; empty when
    // mcopy cannot find it.
    std::string FromDisk(const std::string& path) {
        const fs::path out = dir_ / "out";
        // Without this, a failed copy could leave the previous file in place to be read as the new
        // one.
        fs::remove(out);
        // Paths stand in single quotes for the shell, so they must not contain one themselves. The
        // `::` prefix means the image given with -i.
        const std::string command = "mcopy -n -i '" + kDisk.string() + "' '::" + path + "' '" + out.string() +
                                    "' 2>/dev/null";
        if (std::system(command.c_str()) != 0) return {};
        return Read(out);
    }
    // Every file on the floppy, by path.
    std::set<std::string> Listing() {
        const fs::path out = dir_ / "listing";
        const std::string command = "mdir -i '" + kDisk.string() + "' -/ -b :: > '" + out.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::set<std::string> files;
        std::ifstream in(out);
        for (std::string line; std::getline(in, line);) {
            // The recursive, brief listing prints one full path per line; those ending in a slash
            // are directories.
            if (!line.empty() && line.back() != '/') files.insert(line);
        }
        return files;
    }

    fs::path dir_;
};

TEST_F(DriverDisk, IsAFat12FloppyOfOnePointFourFourMegabytes) {
    const std::string image = Read(kDisk);
    // 2880 sectors of 512 bytes make 1474560.
    EXPECT_EQ(image.size(), 1474560u);
    // Offset 0x36 of the boot sector holds the file system type, padded with spaces to 8
    // characters.
    EXPECT_EQ(image.substr(0x36, 8), "FAT12   ");
}

TEST_F(DriverDisk, HoldsExactlyTheBuildsImagesAndTheSetupFiles) {
    const struct {
        std::string onDisk;
        fs::path from;
    } files[] = {
        {"/txtsetup.oem", kSource / "nt" / "txtsetup.oem"},
        {"/oemsetup.inf", kSource / "nt" / "oemsetup.inf"},
        {"/current/orvane.sys", kBuild / "current" / "orvane.sys"},
        {"/earlier/orvane.sys", kBuild / "earlier" / "orvane.sys"},
    };
    std::set<std::string> expected;
    for (const auto& file : files) {
        SCOPED_TRACE(file.onDisk);
        const std::string copy = FromDisk(file.onDisk);
        ASSERT_FALSE(copy.empty()) << "not on the floppy";
        // Compared as a bool so that a mismatch does not print whole binaries.
        EXPECT_TRUE(copy == Read(file.from)) << "differs from " << file.from << ": run `make disk` again";
        // Gives the form mdir lists, such as ::/current/orvane.sys.
        expected.insert("::" + file.onDisk);
    }
    // Comparing whole sets also catches a file that should not be there.
    EXPECT_EQ(Listing(), expected);
}

// Every file the setup scripts name is where they say.
TEST_F(DriverDisk, TheSetupScriptsNameWhatIsThere) {
    const std::string txtsetup = FromDisk("/txtsetup.oem");
    // These are plain text searches, so the spacing and backslashes in the script must match
    // exactly.
    for (const char* named : {"\\current\\orvane.sys, \\current", "\\earlier\\orvane.sys, \\earlier",
                              "orvane = \"", "orvane_earlier = \"", "[Files.scsi.orvane_earlier]"}) {
        EXPECT_NE(txtsetup.find(named), std::string::npos) << named;
    }
    const std::string oemsetup = FromDisk("/oemsetup.inf");
    for (const char* named : {"current\\orvane.sys", "earlier\\orvane.sys", "EventMessageFile",
                              "TypesSupported", "$($4)", "$($5)"}) {
        EXPECT_NE(oemsetup.find(named), std::string::npos) << named;
    }
    // The paths named above must also lead to real files with content.
    EXPECT_FALSE(FromDisk("/current/orvane.sys").empty());
    EXPECT_FALSE(FromDisk("/earlier/orvane.sys").empty());
}

}  // namespace
