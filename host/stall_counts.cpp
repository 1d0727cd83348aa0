/*
 * Counts a stall whose length is not the newest entry's: a known length grows in place, a new one
 * is appended and becomes the one Add tries first.
 */
#include "host/stall_counts.h"

namespace orvane::host {

void StallCounts::AddOther(uint32_t microseconds) {
    for (Count& c : counts_) {
        if (c.microseconds == microseconds) {
            ++c.count;
            return;
        }
    }
    counts_.push_back(Count{microseconds, 1});
}

}  // namespace orvane::host
