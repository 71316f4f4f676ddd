#include "simdrv/transport/latency.h"

#include <cerrno>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace simdrv {
namespace {

constexpr Nanoseconds kNsPerSecond = 1'000'000'000;
// The part of a wait that is spun rather than slept follows the 90th
// percentile of the thread's wake-up lateness: each wake-up that came later
// than the spin allowed for raises it by 9 steps, each one in time lowers it
// by one. Bounded: at least the last microseconds, at most what a wake-up on a
// busy host costs, beyond which spinning buys nothing but CPU.
constexpr Nanoseconds kSpinMinNs = 5'000;
constexpr Nanoseconds kSpinMaxNs = 80'000;
constexpr Nanoseconds kSpinStepNs = 500;

timespec FromNs(Nanoseconds ns) {
  return timespec{static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

void SleepUntil(Nanoseconds ns) {
  const timespec at = FromNs(ns);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

// Per serving thread: its timer slack set, and the spin share its wake-ups call for.
struct ThreadWaits {
  bool slackSet = false;
  DeadlineSpin spin;
};
thread_local ThreadWaits gWaits;

}  // namespace

timespec LatencyClockNow() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

Nanoseconds ToNanoseconds(const timespec& t) { return static_cast<Nanoseconds>(t.tv_sec) * kNsPerSecond + t.tv_nsec; }

Nanoseconds LatencyNowNs() { return ToNanoseconds(LatencyClockNow()); }

bool MaySpin(std::uint32_t others) {
  static const std::uint32_t spinSlots = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    long cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : sysconf(_SC_NPROCESSORS_ONLN);
    return static_cast<std::uint32_t>(cpus > 1 ? cpus / 2 : 1);
  }();
  return others < spinSlots;
}

void DeadlineSpin::TightenTimerSlack() { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

void DeadlineSpin::Woke(Nanoseconds now, Nanoseconds deadline) {
  const Nanoseconds next = now > deadline ? spinNs_ + 9 * kSpinStepNs : spinNs_ - kSpinStepNs;
  spinNs_ = next < kSpinMinNs ? kSpinMinNs : next > kSpinMaxNs ? kSpinMaxNs : next;
}

void WaitLatency(const timespec& start, std::uint32_t us, std::uint32_t others) {
  if (us == 0) return;
  ThreadWaits& w = gWaits;
  if (!w.slackSet) {
    DeadlineSpin::TightenTimerSlack();
    w.slackSet = true;
  }
  const Nanoseconds deadline = ToNanoseconds(start) + static_cast<Nanoseconds>(us) * 1000;
  if (!MaySpin(others)) {
    SleepUntil(deadline);
    return;
  }
  const Nanoseconds wakeAt = w.spin.WakeAt(deadline);
  if (LatencyNowNs() < wakeAt) {
    SleepUntil(wakeAt);
    w.spin.Woke(LatencyNowNs(), deadline);
  }
  while (LatencyNowNs() < deadline) CpuRelax();
}

}  // namespace simdrv
