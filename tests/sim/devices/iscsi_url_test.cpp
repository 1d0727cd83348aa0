// The CHAP password of an iSCSI URL, split out and masked whatever the URL
// looks like: a mistyped scheme, a password holding '/' or '@', an '@' that
// never came. The secret must never survive in the URL a person or another
// program gets.
#include "sim/devices/iscsi_url.h"

#include <string>

#include <gtest/gtest.h>

namespace orvane::sim {
namespace {

struct UrlCase {
    const char* name;
    std::string text;
    std::string secret;      // what must not show
    std::string shown;       // WithoutPassword
    std::string handedOn;    // SplitPassword's url
    std::string password;    // SplitPassword's password
};

class ChapPassword : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ChapPassword, NeverShowsWhateverTheUrlLooksLike) {
    const UrlCase& c = GetParam();
    EXPECT_EQ(WithoutPassword(c.text), c.shown);
    const UrlAndPassword split = SplitPassword(c.text);
    EXPECT_EQ(split.url, c.handedOn);
    EXPECT_EQ(split.password, c.password);
    if (!c.secret.empty()) {
        EXPECT_EQ(WithoutPassword(c.text).find(c.secret), std::string::npos);
        EXPECT_EQ(split.url.find(c.secret), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ChapPassword,
    ::testing::Values(
        UrlCase{"WellFormed", "iscsi://alice%s3cret@127.0.0.1:3260/iqn.x/1", "s3cret",
                "iscsi://alice%***@127.0.0.1:3260/iqn.x/1", "iscsi://alice@127.0.0.1:3260/iqn.x/1", "s3cret"},
        UrlCase{"AsATargetFlag", "0=iscsi:iscsi://alice%s3cret@127.0.0.1/iqn.x/1", "s3cret",
                "0=iscsi:iscsi://alice%***@127.0.0.1/iqn.x/1", "0=iscsi:iscsi://alice@127.0.0.1/iqn.x/1", "s3cret"},
        UrlCase{"SchemeMistyped", "0=iscsi:iscsi//alice%s3cret@127.0.0.1:1/iqn.x/1", "s3cret",
                "0=iscsi:iscsi//alice%***@127.0.0.1:1/iqn.x/1", "0=iscsi:iscsi//alice@127.0.0.1:1/iqn.x/1",
                "s3cret"},
        UrlCase{"SlashInThePassword", "iscsi://alice%s3/cr/et@host/iqn.x/1", "s3/cr/et",
                "iscsi://alice%***@host/iqn.x/1", "iscsi://alice@host/iqn.x/1", "s3/cr/et"},
        UrlCase{"AtInThePassword", "iscsi://alice%s3@cr@et@host/iqn.x/1", "cr@et",
                "iscsi://alice%***@host/iqn.x/1", "iscsi://alice@host/iqn.x/1", "s3@cr@et"},
        UrlCase{"NoAtAfterThePassword", "iscsi://alice%s3cret/iqn.x/1", "s3cret", "iscsi://alice%***",
                "iscsi://alice", "s3cret/iqn.x/1"},
        UrlCase{"NoPassword", "iscsi://alice@127.0.0.1/iqn.x/1", "", "iscsi://alice@127.0.0.1/iqn.x/1",
                "iscsi://alice@127.0.0.1/iqn.x/1", ""},
        UrlCase{"NoCredentials", "iscsi://127.0.0.1/iqn.x/1", "", "iscsi://127.0.0.1/iqn.x/1",
                "iscsi://127.0.0.1/iqn.x/1", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::sim
