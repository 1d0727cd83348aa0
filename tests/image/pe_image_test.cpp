// The PE reader and the checksum: known answers, and damaged files refused
// with a message instead of a crash or a read out of bounds.
#include "tests/image/pe_image.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "nt/pe_checksum.h"
#include "tests/image/pe_fixture.h"

namespace orvane::pe {
namespace {

using image::BuildFixtureImage;

// GoogleTest takes only letters, digits and underscores in a parameter's name, so everything else
// is dropped: "no MZ" becomes "noMZ". Two descriptions that differ only in spaces or punctuation
// would collide.
std::string CaseName(const char* what) {
    std::string name;
    for (const char* c = what; *c; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    }
    return name;
}

// The field is the offset of the four bytes that count as zero. The length is added after folding
// and is not folded itself: in the first case 0xFFFF + 0xFFFF = 0x1FFFE folds to 0xFFFF, and the 8
// bytes make it 0x10007.
struct ChecksumCase {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t field;
    uint32_t expected;
};

class Checksum : public testing::TestWithParam<ChecksumCase> {};

// The field need not start on a word boundary. With it at offset 1, bytes 1 to 4 vanish and the
// words left are 0x0001, 0x0000 and 0x0200, which with length 6 give 0x0207.
TEST_P(Checksum, MatchesTheHandSum) {
    EXPECT_EQ(ImageChecksum(GetParam().bytes, GetParam().field), GetParam().expected)
        << GetParam().what;
}

// Worked by hand: 16-bit little-endian words, carries folded back in, the
// field's bytes counted as zero, the file length added last.
INSTANTIATE_TEST_SUITE_P(KnownAnswers, Checksum,
                         testing::Values(ChecksumCase{"carry folds back into the low word",
                                                      {0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0xAA, 0xAA,
                                                       0xAA},
                                                      4,
                                                      0xFFFF + 8},
                                         ChecksumCase{"the stored field does not count",
                                                      {0x11, 0x22, 0x33, 0x44, 0x01, 0x00},
                                                      0,
                                                      0x0001 + 6},
                                         ChecksumCase{"odd length: last byte is a low byte",
                                                      {0x00, 0x00, 0x00, 0x00, 0x34, 0x12, 0x78},
                                                      0,
                                                      0x1234 + 0x78 + 7},
                                         ChecksumCase{"field at an odd offset",
                                                      {0x01, 0xEE, 0xEE, 0xEE, 0xEE, 0x02},
                                                      1,
                                                      0x0001 + 0x0200 + 6}),
                         [](const auto& info) { return CaseName(info.param.what); });

TEST(ChecksumField, FoundInTheFixtureAndRefusedElsewhere) {
    const std::vector<uint8_t> fixture = BuildFixtureImage({});
    // The 88 is 4 bytes of signature, 20 of file header and 64 into the optional header, which
    // puts the field at 0x98.
    EXPECT_EQ(ChecksumFieldOffset(fixture), std::optional<size_t>{image::kFixtureNewHeader + 88});

    std::vector<uint8_t> notMz = fixture;
    notMz[0] = 'X';
    EXPECT_EQ(ChecksumFieldOffset(notMz), std::nullopt);

    std::vector<uint8_t> farHeader = fixture;
    // Sets the top byte of the little-endian offset, turning 0x40 into 0x7F000040.
    farHeader[kDosNewHeaderOffsetField + 3] = 0x7F;  // e_lfanew far beyond the file
    EXPECT_EQ(ChecksumFieldOffset(farHeader), std::nullopt);

    // 0x90 bytes keep both signatures but end before the field at 0x98.
    const std::vector<uint8_t> cutShort(fixture.begin(), fixture.begin() + 0x90);
    EXPECT_EQ(ChecksumFieldOffset(cutShort), std::nullopt);
}

// Round trip of writer and reader. The ordinal sits between two names to show that it is counted
// apart and leaves their order alone.
TEST(PeReader, ReadsTheFixtureBack) {
    const PeImage image = ParsePeImage(BuildFixtureImage(
        {.imports = {{"SCSIPORT.SYS", {"ScsiPortInitialize", "#3", "ScsiPortLogError"}}}}));
    EXPECT_EQ(image.machine, kMachineI386);
    EXPECT_EQ(image.subsystem, kSubsystemNative);
    EXPECT_EQ(image.entryPoint, image::kFixtureTextRva);
    ASSERT_EQ(image.sections.size(), 3u);
    EXPECT_EQ(image.sections[1].name, ".idata");
    ASSERT_EQ(image.imports.size(), 1u);
    EXPECT_EQ(image.imports[0].name, "SCSIPORT.SYS");
    EXPECT_EQ(image.imports[0].byName,
              (std::vector<std::string>{"ScsiPortInitialize", "ScsiPortLogError"}));
    EXPECT_EQ(image.imports[0].byOrdinal, 1u);
    EXPECT_EQ(image.baseRelocations, 1u);  // the padding entry is not a fixup
    // Both sides come from ImageChecksum, so this proves that the field is stored and found in the
    // same place; the hand sums above prove the arithmetic.
    EXPECT_EQ(image.storedChecksum, image.computedChecksum);
}

// Each case changes one thing in a default fixture, so the message shows which check caught it.
struct DamageCase {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* message;  // part of the error the reader must give
};

class DamagedImage : public testing::TestWithParam<DamageCase> {};

// Only PeFormatError is caught; any other exception leaves the test body and fails it.
TEST_P(DamagedImage, IsRefusedWithAMessage) {
    std::vector<uint8_t> bytes = BuildFixtureImage({});
    GetParam().damage(bytes);
    try {
        ParsePeImage(bytes);
        ADD_FAILURE() << GetParam().what << ": accepted";
    } catch (const PeFormatError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos)
            << GetParam().what << ": " << error.what();
    }
}

void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    // Little-endian, like the fixture's own writer; at() throws if a case aims outside the image.
    for (size_t i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

// The damage is sized against the fixture's layout. A cut at 0x30 ends before the new header
// offset is complete, and one at 0xA0 falls inside an optional header that runs from 0x58 to
// 0x138. A count of 200 sections needs 8000 bytes of table in a 2048-byte file. Block size 0 is
// below the 8-byte block header, and 0x1000 is above the 12-byte directory.
INSTANTIATE_TEST_SUITE_P(
    Faults, DamagedImage,
    testing::Values(
        DamageCase{"cut inside the DOS header", [](auto& b) { b.resize(0x30); }, "DOS header"},
        DamageCase{"no MZ", [](auto& b) { b[1] = 'X'; }, "MZ"},
        DamageCase{"new header beyond the end",
                   [](auto& b) { PutU32(b, kDosNewHeaderOffsetField, 0xFFFFFFF0); },
                   "PE signature"},
        DamageCase{"cut inside the optional header", [](auto& b) { b.resize(0xA0); },
                   "optional header"},
        DamageCase{"more sections than the file holds",
                   [](auto& b) { b[image::kFixtureSectionCountField] = 200; }, "section table"},
        DamageCase{"section data beyond the end",
                   [](auto& b) { PutU32(b, image::kFixtureSectionTable + 20, 0x7FFFFF00); },
                   "data of section"},
        DamageCase{"DLL name outside every section",
                   [](auto& b) { PutU32(b, image::kFixtureImportsOffset + 12, 0x00900000); },
                   "lies in no section"},
        DamageCase{"DLL name without its terminator",
                   [](auto& b) {
                       // Fill .idata's tail and the rest of the file after the name.
                       for (size_t i = image::kFixtureImportsOffset + 0x28; i < b.size(); ++i) {
                           // 0x28 is where the DLL name starts, right after two 20-byte
                           // descriptors, so those stay intact. The reader gives up at 256
                           // characters, well before the end of the file. Relocations are
                           // overwritten too, but imports are read first.
                           b[i] = 'A';
                       }
                   },
                   "import"},
        DamageCase{"relocation block of size zero",
                   [](auto& b) { PutU32(b, image::kFixtureRelocationsOffset + 4, 0); },
                   "base relocation block"},
        DamageCase{"relocation block larger than its directory",
                   [](auto& b) { PutU32(b, image::kFixtureRelocationsOffset + 4, 0x1000); },
                   "base relocation block"}),
    [](const auto& info) { return CaseName(info.param.what); });

// The path has to be in the message, since a caller that prints the error has nothing else to say
// which file failed.
TEST(PeReader, MissingFileIsNamed) {
    try {
        LoadPeImage("/nonexistent/orvane.sys");
        ADD_FAILURE() << "a missing file was read";
    } catch (const PeFormatError& error) {
        EXPECT_NE(std::string(error.what()).find("/nonexistent/orvane.sys"), std::string::npos);
    }
}

}  // namespace
}  // namespace orvane::pe
