// A property that must hold after an input. A breach is said on stderr and
// ends the process with abort(), which libFuzzer and the replay program both
// report as a failure of that input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace orvane::fuzz {

[[noreturn]] inline void Breach(const std::string& what)
{
    std::fprintf(stderr, "fuzz: %s\n", what.c_str());
    std::abort();
}

inline void Require(bool holds, const std::string& what)
{
    if (!holds) {
        Breach(what);
    }
}

}  // namespace orvane::fuzz
