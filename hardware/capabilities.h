// Whether this process holds a capability in its effective set: what the
// kernel asks before it hands over I/O ports or lets memory be locked past
// the limit, whatever the user id.
#pragma once

namespace orvane::hardware {

// `capability` is a CAP_* number of <linux/capability.h>.
bool HoldsCapability(int capability);

}  // namespace orvane::hardware
