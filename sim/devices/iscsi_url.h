// iSCSI URLs (iscsi://[user[%password]@]host[:port]/target-iqn/lun) as the
// machine's flags carry them. The CHAP password is a secret: whatever shows
// a URL to a person shows it without one, and a program handing the URL on
// hands the password on apart from it.
#pragma once

#include <string>

namespace orvane::sim {

// The environment variable libiscsi's own tools take the CHAP password
// from; the iSCSI target kind reads it when the URL has none.
inline constexpr const char* kChapPasswordVariable = "LIBISCSI_CHAP_PASSWORD";

struct UrlAndPassword {
    std::string url;       // without the password
    std::string password;  // empty when the URL had none
};

// Splits the password out of the URL in text (a --target flag or a bare
// URL, well formed or not): from the first '%' before the last '@' to that
// '@' (to the end when no '@' follows the '%'). Text without a '%' comes
// back whole.
UrlAndPassword SplitPassword(const std::string& text);

// The text with the password of its URL, if any, shown as "***".
std::string WithoutPassword(const std::string& text);

}  // namespace orvane::sim
