// The option string against the settings it leaves in the adapter record.
#include <gtest/gtest.h>

#include <array>

#include "frame/options.h"

namespace {

// A bit the option string never touches: /z must leave it alone.
constexpr ULONG kDriverOwnedBit = 0x100;

struct OptionCase {
    const char* name;
    const char* text;  // may hold NULs: nothing after the first may be read
    UCHAR initiatorId;
    UCHAR blockDelay;
    ULONG optionBits;  // bits 0-3 of every flag word
};

// The record as the defaults leave it, plus one bit above the option's four.
HW_DEVICE_EXTENSION DefaultedRecord() {
    HW_DEVICE_EXTENSION adapter{};
    adapter.InitiatorId = 7;
    adapter.BlockDelay = 0;
    for (ULONG& word : adapter.TargetFlags) word = kDriverOwnedBit;
    return adapter;
}

class OptionString : public testing::TestWithParam<OptionCase> {};

TEST_P(OptionString, LeavesTheseSettings) {
    const OptionCase& c = GetParam();
    HW_DEVICE_EXTENSION adapter = DefaultedRecord();

    ParseOptionString(&adapter, c.text);

    EXPECT_EQ(adapter.InitiatorId, c.initiatorId);
    EXPECT_EQ(adapter.BlockDelay, c.blockDelay);
    for (ULONG target = 0; target < TARGET_FLAG_WORDS; ++target) {
        EXPECT_EQ(adapter.TargetFlags[target], kDriverOwnedBit | c.optionBits)
            << "flag word of target " << target;
    }
}

constexpr OptionCase kCases[] = {
    {"Null", nullptr, 7, 0, 0},
    {"Empty", "", 7, 0, 0},
    {"NoSlash", "i5 s3 z1", 7, 0, 0},
    {"UpperCaseLetter", "/I3", 3, 0, 0},
    {"IdKeepsThreeBits", "/i9", 1, 0, 0},
    {"IdBadDigit", "/iG", 7, 0, 0},
    {"IdDigitJustBelowA", "/i@", 7, 0, 0},
    {"IdDigitSpace", "/i 5", 7, 0, 0},
    {"IdDigitMissing", "/i", 7, 0, 0},
    {"DelayLowerHex", "/sf", 7, 15, 0},
    {"DelayUpperHex", "/sF", 7, 15, 0},
    {"FlagsUnblocked", "/z1", 7, 0, TF_UNBLOCKED},
    {"FlagsSetThenCleared", "/z1 /z0", 7, 0, 0},
    {"FlagsEveryLinkSkip", "/ZE", 7, 0, TF_NO_BYTE_LINK | TF_NO_SPLIT_LINK | TF_NO_EPP_LINK},
    {"LaterReplacesEarlier", "/i6/i2", 2, 0, 0},
    {"TextAround", "scsi=/i5 and /s2 please", 5, 2, 0},
    {"UnknownLetter", "/q5/x1", 7, 0, 0},
    {"SecondLineAfterLf", "/s1\n/i5", 7, 1, 0},
    {"SecondLineAfterCr", "/s1\r/i5", 7, 1, 0},
    {"SlashBeforeLfIsALetter", "/\n/i5", 5, 0, 0},
    {"SlashBeforeCrIsALetter", "/\r/s4", 7, 4, 0},
    {"EndsInSlash", "/i4/", 4, 0, 0},
    {"OnlySlash", "/", 7, 0, 0},
    {"DigitStartsNextOption", "/i/s3", 7, 3, 0},
    {"NothingReadPastTheEnd", "/\0/i5", 7, 0, 0},
    {"NothingReadPastAMissingDigit", "/i\0" "5", 7, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, OptionString, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<OptionCase>& info) {
                             return std::string(info.param.name);
                         });

// A void option keeps what an earlier one set, not the default.
TEST(OptionStringOrder, BadDigitKeepsTheEarlierValue) {
    HW_DEVICE_EXTENSION adapter = DefaultedRecord();
    ParseOptionString(&adapter, "/i3 /s5 /z8 /iG /s: /zx");
    EXPECT_EQ(adapter.InitiatorId, 3);
    EXPECT_EQ(adapter.BlockDelay, 5);
    EXPECT_EQ(adapter.TargetFlags[6], kDriverOwnedBit | TF_NO_EPP_LINK);
}

}  // namespace
