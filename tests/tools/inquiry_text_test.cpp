// The VERSION byte of standard INQUIRY data as inquiry shows it: every value
// a device may send is named.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/inquiry_text.h"

namespace orvane::tools {
namespace {

host::InquiryData WithVersion(uint8_t version)
{
    std::vector<uint8_t> bytes(36, ' ');
    bytes[0] = 0x00;
    bytes[1] = 0x00;
    bytes[2] = version;
    bytes[3] = 0x02;
    bytes[4] = 31;
    bytes[7] = 0x00;
    return host::DecodeInquiry(bytes.data(), bytes.size());
}

TEST(InquiryVersion, EveryValueIsNamed)
{
    struct Case {
        uint8_t version;
        std::string line;
    };
    const Case cases[] = {
        {0x00, "Version: 0x00 (no conformance claimed)"},
        {0x01, "Version: 0x01 (SCSI-1)"},
        {0x02, "Version: 0x02 (SCSI-2)"},
        {0x03, "Version: 0x03 (SPC)"},
        {0x04, "Version: 0x04 (SPC-2)"},
        {0x05, "Version: 0x05 (SPC-3)"},
        {0x06, "Version: 0x06 (SPC-4)"},
        {0x07, "Version: 0x07 (SPC-5)"},
        {0x0A, "Version: 0x0a (ECMA version 1, ANSI SCSI-2)"},
        {0x40, "Version: 0x40 (ISO version 1)"},
        {0x82, "Version: 0x82 (ISO version 2, ANSI SCSI-2)"},
        {0x8C, "Version: 0x8c (ISO version 2, ECMA version 1, ANSI SPC-2)"},
        {0x0D, "Version: 0x0d (reserved)"},
        {0x10, "Version: 0x10 (reserved)"},
        {0x45, "Version: 0x45 (reserved)"},
        {0xC2, "Version: 0xc2 (reserved)"},
        {0xFF, "Version: 0xff (reserved)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const host::InquiryData data = WithVersion(c.version);
        EXPECT_NE(InquiryText(data).find("  " + c.line + ", response data format: 2\n"), std::string::npos)
            << InquiryText(data);
        const nlohmann::json json = InquiryJson(data);
        EXPECT_EQ(json["version"], c.version);
        const size_t open = c.line.find('(');
        EXPECT_EQ(json["version_name"], c.line.substr(open + 1, c.line.size() - open - 2));
    }
}

}  // namespace
}  // namespace orvane::tools
