#include "hardware/real_time.h"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <fmt/format.h>

#include "hardware/capabilities.h"

namespace orvane::hardware {
namespace {

// Above every ordinary thread and below the kernel's own real-time work
// (interrupt threads run at 50).
constexpr int kDriverPriority = 40;

}  // namespace

RealTimeFooting TakeRealTimeFooting()
{
    RealTimeFooting footing;
    sched_param param{};
    param.sched_priority = kDriverPriority;
    if (::sched_setscheduler(0, SCHED_FIFO, &param) == 0) {
        footing.priority = fmt::format("real-time priority: SCHED_FIFO {}", kDriverPriority);
    } else {
        footing.priority = fmt::format("real-time priority: refused ({}); other programs may stretch the "
                                       "driver's handshakes", std::strerror(errno));
    }
    // Locking every future mapping under a limit would turn the first
    // allocation past it into a failure: lock only where there is no limit.
    rlimit limit{};
    const bool unlimited = HoldsCapability(CAP_IPC_LOCK) ||
                           (::getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY);
    if (!unlimited) {
        footing.memory = fmt::format("memory: not locked (the lock limit is {} KiB; ulimit -l unlimited lifts it); "
                                     "a page fault may stretch a masked stretch",
                                     limit.rlim_cur / 1024);
    } else if (::mlockall(MCL_CURRENT | MCL_FUTURE) == 0) {
        footing.memory = "memory: locked";
    } else {
        footing.memory = fmt::format("memory: not locked ({}); a page fault may stretch a masked stretch",
                                     std::strerror(errno));
    }
    return footing;
}

}  // namespace orvane::hardware
