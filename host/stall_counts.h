// The stalls a miniport asked of the port driver, counted by length. A
// driver stalls for a handful of lengths, and a wait stalls for its own
// length again and again: a short list, the length added last tried first.
#pragma once

#include <cstdint>
#include <vector>

namespace orvane::host {

class StallCounts {
public:
    void Add(uint32_t microseconds) {
        if (!counts_.empty() && counts_.back().microseconds == microseconds) [[likely]] {
            ++counts_.back().count;
            return;
        }
        for (Count& c : counts_) {
            if (c.microseconds == microseconds) {
                ++c.count;
                return;
            }
        }
        counts_.push_back(Count{microseconds, 1});
    }

    uint64_t Of(uint32_t microseconds) const {
        for (const Count& c : counts_)
            if (c.microseconds == microseconds) return c.count;
        return 0;
    }

private:
    struct Count {
        uint32_t microseconds;
        uint64_t count;
    };
    std::vector<Count> counts_;
};

}  // namespace orvane::host
