// How long one call into the image may run before it is taken for a hang.
//
// A kernel routine that never returns stops the system; here it would stop
// the command with nothing said. Each outermost call gets two bounds:
//  - virtual time: the machine's clock, read every few port accesses, may move
//    on by at most `virtualNs` during the call (a routine polling a port
//    forever spends it);
//  - quiet host time: a call may go at most `quiet` of host time with no
//    port access and no service call (a routine looping on nothing spends
//    it, without a port access to read the clock at).
// Both are far above what any routine of the driver takes: its longest
// bounded wait is about 100 s of virtual time, and it never runs a host
// second without a port access. When a bound is spent the emulator is
// stopped and the call is told which one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <unicorn/unicorn.h>

namespace orvane::image {

struct Budget {
    uint64_t virtualNs = 600ull * 1000 * 1000 * 1000;  // ten minutes of the machine's time
    std::chrono::milliseconds quiet{10000};
};

// The bound a call spent.
enum class BudgetSpent : uint8_t { None, VirtualTime, QuietTime };

class CallBudget {
public:
    CallBudget(uc_engine* uc, Budget budget);
    ~CallBudget();
    CallBudget(const CallBudget&) = delete;
    CallBudget& operator=(const CallBudget&) = delete;

    void Set(Budget budget);
    const Budget& Limits() const { return budget_; }

    // The outermost call into the image begins and ends.
    void Start();
    void End();
    // A port access or a service call: the image is doing something. Stops
    // the emulator once the call's virtual time is spent.
    void Progress();
    // The host-time watcher is a thread, which a fork does not copy: it is
    // ended before a fork (between calls) and started again after it, in
    // the parent and the child alike.
    void StopWatching();
    void WatchAgain();
    // What stopped the call, once the emulator returned.
    BudgetSpent Spent() const { return spent_.load(); }
    // "600 s of the machine's time", "10 s of host time with no port access or service call".
    std::string Describe(BudgetSpent spent) const;

private:
    void Watch();

    // The machine's clock is read at every this many accesses: a bound of
    // minutes is overrun by a few accesses at most, and the port access,
    // the image's commonest exit, does not pay for a clock read.
    static constexpr uint64_t kClockEvery = 64;

    uc_engine* uc_;
    Budget budget_;
    uint64_t virtualDeadline_ = UINT64_MAX;
    std::atomic<uint64_t> progress_{0};
    std::atomic<BudgetSpent> spent_{BudgetSpent::None};

    std::mutex mutex_;
    std::condition_variable wake_;
    bool armed_ = false;
    uint64_t generation_ = 0;  // one a call, so each call's quiet time starts at its start
    bool quit_ = false;
    std::thread watcher_;
};

}  // namespace orvane::image
