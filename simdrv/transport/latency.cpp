#include "simdrv/transport/latency.h"

#include <cerrno>
#include <sys/prctl.h>
#include <unistd.h>

namespace simdrv {
namespace {

using Ns = std::int64_t;

constexpr Ns kNsPerSecond = 1'000'000'000;
// The part of a wait that is spun rather than slept follows the 90th
// percentile of the thread's wake-up lateness: each wake-up that came later
// than the spin allowed for raises it by 9 steps, each one in time lowers it
// by one. Bounded: at least the last microseconds, at most what a wake-up on a
// busy host costs, beyond which spinning buys nothing but CPU.
constexpr Ns kSpinMinNs = 5'000;
constexpr Ns kSpinMaxNs = 80'000;
constexpr Ns kSpinStepNs = 500;

Ns ToNs(const timespec& t) { return static_cast<Ns>(t.tv_sec) * kNsPerSecond + t.tv_nsec; }
timespec FromNs(Ns ns) { return timespec{static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)}; }
Ns NowNs() { return ToNs(LatencyClockNow()); }

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Per serving thread: its timer slack set, and the spin share its wake-ups call for.
struct ThreadWaits {
  bool slackSet = false;
  Ns spinNs = 30'000;
};
thread_local ThreadWaits gWaits;

}  // namespace

timespec LatencyClockNow() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

void WaitLatency(const timespec& start, std::uint32_t us, std::uint32_t others) {
  if (us == 0) return;
  static const std::uint32_t spinSlots = [] {
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    return static_cast<std::uint32_t>(cpus > 1 ? cpus / 2 : 1);
  }();
  ThreadWaits& w = gWaits;
  if (!w.slackSet) {
    // The default slack (50 us) lets the kernel fire a timer that much later
    // to batch wake-ups; a request's latency cannot take that.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    w.slackSet = true;
  }
  const Ns deadline = ToNs(start) + static_cast<Ns>(us) * 1000;
  if (others >= spinSlots) {
    const timespec at = FromNs(deadline);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
    return;
  }
  const Ns wakeAt = deadline - w.spinNs;
  if (NowNs() < wakeAt) {
    const timespec at = FromNs(wakeAt);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
    const bool late = NowNs() > deadline;
    const Ns next = late ? w.spinNs + 9 * kSpinStepNs : w.spinNs - kSpinStepNs;
    w.spinNs = next < kSpinMinNs ? kSpinMinNs : next > kSpinMaxNs ? kSpinMaxNs : next;
  }
  while (NowNs() < deadline) CpuRelax();
}

}  // namespace simdrv
