// The stalls a miniport asked of the port driver, counted by length. A
// driver stalls for a handful of lengths, and a wait stalls for its own
// length again and again: a short list, the length added last tried first.
#pragma once

#include <cstdint>
#include <vector>

namespace orvane::host {

class StallCounts {
public:
    // Every stall of the miniport passes here: the length of the one
    // before costs a compare, any other a call.
    void Add(uint32_t microseconds) {
        if (!counts_.empty() && counts_.back().microseconds == microseconds) [[likely]] {
            ++counts_.back().count;
            return;
        }
        AddOther(microseconds);
    }

    uint64_t Of(uint32_t microseconds) const {
        for (const Count& c : counts_)
            if (c.microseconds == microseconds) return c.count;
        return 0;
    }

private:
    [[gnu::noinline]] void AddOther(uint32_t microseconds);

    struct Count {
        uint32_t microseconds;
        uint64_t count;
    };
    std::vector<Count> counts_;
};

}  // namespace orvane::host
