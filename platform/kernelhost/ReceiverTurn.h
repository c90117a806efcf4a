#pragma once
// What both drivers' receivers share about their turn at the kernel's queue (a seccomp listener, a netfilter
// queue): the receiver holding the turn serves what it took itself, and a receiver that has been serving one
// item this long without coming back (held by something other than a sleep) is joined by another.

#include <chrono>
#include <cstdint>

namespace KernelHost {

inline constexpr int64_t kTurnTimeoutNs = 20'000'000;

inline int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace KernelHost
