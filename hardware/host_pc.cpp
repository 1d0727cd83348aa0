#include "hardware/host_pc.h"

#include <algorithm>
#include <thread>

namespace orvane::hardware {

HostPc::HostPc() : start_(std::chrono::steady_clock::now()) {}

uint64_t HostPc::Now() const
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count());
}

uint8_t HostPc::InByte(uint16_t port)
{
    (void)port;
    return 0xFF;
}

void HostPc::OutByte(uint16_t port, uint8_t value)
{
    (void)port;
    (void)value;
}

void HostPc::SettlingPause()
{
#if defined(__i386__) || defined(__x86_64__)
    __asm__ __volatile__("jmp 1f\n1:\n\tjmp 2f\n2:");
#else
    __asm__ __volatile__("" ::: "memory");
#endif
}

void HostPc::CountdownLoop(uint32_t turns)
{
    volatile uint32_t left = turns;
    while (left != 0) {
        left = left - 1;
    }
}

void HostPc::Stall(uint32_t microseconds)
{
    const uint64_t until = Now() + uint64_t{microseconds} * 1000;
    while (Now() < until) {
    }
}

void HostPc::InterruptMaskChanged(bool masked)
{
    if (masked) {
        maskedSince_ = Now();
    } else if (maskedSince_) {
        longestMasked_ = std::max(longestMasked_, Now() - *maskedSince_);
        maskedSince_.reset();
    }
}

void HostPc::InterruptMaskIs(bool masked)
{
    maskedSince_.reset();
    if (masked) maskedSince_ = Now();
}

void HostPc::Idle(uint64_t nanoseconds)
{
    std::this_thread::sleep_for(std::chrono::nanoseconds(nanoseconds));
}

uint64_t HostPc::TakeLongestMaskedNs()
{
    uint64_t longest = longestMasked_;
    if (maskedSince_) {
        longest = std::max(longest, Now() - *maskedSince_);
        maskedSince_ = Now();
    }
    longestMasked_ = 0;
    return longest;
}

}  // namespace orvane::hardware
