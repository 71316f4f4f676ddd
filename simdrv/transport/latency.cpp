#include "simdrv/transport/latency.h"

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

}  // namespace

timespec LatencyClockNow() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

Nanoseconds ToNanoseconds(const timespec& t) { return static_cast<Nanoseconds>(t.tv_sec) * kNsPerSecond + t.tv_nsec; }

Nanoseconds LatencyNowNs() { return ToNanoseconds(LatencyClockNow()); }

int HostCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const long cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : sysconf(_SC_NPROCESSORS_ONLN);
  return cpus > 1 ? static_cast<int>(cpus) : 1;
}

bool MaySpin(std::uint32_t others) {
  static const std::uint32_t spinSlots = static_cast<std::uint32_t>(HostCpus() > 1 ? HostCpus() / 2 : 1);
  return others < spinSlots;
}

void DeadlineSpin::TightenTimerSlack() { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

void DeadlineSpin::Woke(Nanoseconds now, Nanoseconds deadline) {
  const Nanoseconds next = now > deadline ? spinNs_ + 9 * kSpinStepNs : spinNs_ - kSpinStepNs;
  spinNs_ = next < kSpinMinNs ? kSpinMinNs : next > kSpinMaxNs ? kSpinMaxNs : next;
}

}  // namespace simdrv
