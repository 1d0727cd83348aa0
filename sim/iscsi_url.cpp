/*
 * Cuts the password out of an iSCSI URL or masks it; both functions rely on one search, so they
 * agree on where it lies.
 */
#include "sim/iscsi_url.h"

namespace orvane::sim {
namespace {

// Where the password of the URL in text lies: [begin, end), or begin == end.
std::pair<size_t, size_t> PasswordSpan(const std::string& text)
{
    const size_t scheme = text.find("iscsi://");
    if (scheme == std::string::npos) return {0, 0};
    const size_t start = scheme + 8;
    const size_t at = text.find('@', start);
    const size_t slash = text.find('/', start);
    // An @ past the first slash is part of the path, not the end of the user part.
    if (at == std::string::npos || (slash != std::string::npos && slash < at)) return {0, 0};
    const size_t percent = text.find('%', start);
    if (percent == std::string::npos || percent > at) return {0, 0};
    return {percent + 1, at};
}

}  // namespace

UrlAndPassword SplitPassword(const std::string& text)
{
    const auto [begin, end] = PasswordSpan(text);
    if (begin == end) return {text, ""};
    return {text.substr(0, begin - 1) + text.substr(end), text.substr(begin, end - begin)};
}

std::string WithoutPassword(const std::string& text)
{
    const auto [begin, end] = PasswordSpan(text);
    if (begin == end) return text;
    // Here the % stays: u%***@h.
    return text.substr(0, begin) + "***" + text.substr(end);
}

}  // namespace orvane::sim
