// The driver floppy (`make disk`), read back with mtools: a 1.44 MB FAT12
// image whose files are exactly the build's images and the tree's setup
// files, in the places txtsetup.oem and oemsetup.inf name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

// The sections of a setup file and their lines, comments and blanks left out.
std::map<std::string, std::vector<std::string>> Sections(const std::string& text) {
    std::map<std::string, std::vector<std::string>> sections;
    std::istringstream in(text);
    std::string section;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            section = line.substr(1, line.find(']') - 1);
            sections[section];
        } else {
            sections[section].push_back(line);
        }
    }
    return sections;
}

// The words of a "name = a, b, c" line after the equals sign, trimmed.
std::vector<std::string> Values(const std::string& line) {
    std::vector<std::string> values;
    std::istringstream in(line.substr(line.find('=') + 1));
    for (std::string value; std::getline(in, value, ',');) {
        value.erase(0, value.find_first_not_of(' '));
        value.erase(value.find_last_not_of(' ') + 1);
        values.push_back(value);
    }
    return values;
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

// Text-mode setup takes the key from the last word of an option's driver
// line: it names the service and the [Config.KEY] section read for it. Each
// option has its own, and a service whose name is not its file's says
// where the file is.
TEST_F(DriverDisk, EachOptionOfTextModeSetupHasItsOwnKey) {
    const auto sections = Sections(FromDisk("/txtsetup.oem"));
    ASSERT_TRUE(sections.count("scsi"));
    std::set<std::string> keys;
    for (const std::string& option : sections.at("scsi")) {
        const std::string name = option.substr(0, option.find(' '));
        SCOPED_TRACE(name);
        ASSERT_TRUE(sections.count("Files.scsi." + name));
        std::vector<std::string> driver;
        for (const std::string& line : sections.at("Files.scsi." + name))
            if (line.rfind("driver", 0) == 0) driver = Values(line);
        ASSERT_EQ(driver.size(), 3u) << "driver = DISK, FILE, KEY";
        EXPECT_EQ(driver[2], name) << "the key of its own section";
        EXPECT_TRUE(keys.insert(driver[2]).second) << "a key another option has";
        ASSERT_TRUE(sections.count("Config." + driver[2])) << "the section its key reads";
        const std::string file = driver[1];
        if (file != driver[2] + ".sys") {
            std::string imagePath;
            for (const std::string& line : sections.at("Config." + driver[2])) {
                const auto values = Values(line);
                if (values.size() == 4 && values[1] == "ImagePath") imagePath = values[3];
            }
            EXPECT_EQ(imagePath, "system32\\drivers\\" + file) << "the loader looks for " << driver[2] << ".sys";
        }
    }
    EXPECT_EQ(keys.size(), 2u) << "both images offered";
}

}  // namespace
