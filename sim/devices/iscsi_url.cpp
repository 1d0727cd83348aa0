#include "sim/devices/iscsi_url.h"

namespace orvane::sim {
namespace {

// Where the password of the URL in text lies: [begin, end), or begin == end.
// Not only in a URL that parses: in whatever a user meant for one (the
// scheme mistyped, a password holding '/' or '@'), everything from the first
// '%' before the last '@' up to that '@' is the password, which is what the
// credentials hold however the rest reads. A '%' with no '@' after it hides
// everything after it: credentials that lost their '@' are still secret.
std::pair<size_t, size_t> PasswordSpan(const std::string& text) {
    const size_t percent = text.find('%');
    if (percent == std::string::npos) return {0, 0};
    const size_t at = text.rfind('@');
    if (at == std::string::npos || at < percent) return {percent + 1, text.size()};
    return {percent + 1, at};
}

}  // namespace

UrlAndPassword SplitPassword(const std::string& text) {
    const auto [begin, end] = PasswordSpan(text);
    if (begin == end) return {text, ""};
    return {text.substr(0, begin - 1) + text.substr(end), text.substr(begin, end - begin)};
}

std::string WithoutPassword(const std::string& text) {
    const auto [begin, end] = PasswordSpan(text);
    if (begin == end) return text;
    return text.substr(0, begin) + "***" + text.substr(end);
}

}  // namespace orvane::sim
