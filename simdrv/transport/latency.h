// The latency a request adds on the driver's side (latency_us of the bench or
// the "latency" control command): real time on the host's monotonic clock,
// from the request's arrival to its answer, waited out by the serving loops
// (serve_loop.h).
#pragma once

#include <cstdint>
#include <time.h>

namespace simdrv {

using Nanoseconds = std::int64_t;

// Now on CLOCK_MONOTONIC, the clock the latency's deadline is taken on.
timespec LatencyClockNow();
Nanoseconds LatencyNowNs();
Nanoseconds ToNanoseconds(const timespec& t);

// The CPUs the driver may run on.
int HostCpus();

// Whether a wait for a deadline may end in a spin: only while no more
// requests of other connections are in flight than half the CPUs the driver
// may run on. Each spinning thread holds a CPU that the other adapters'
// requests, and the callers waiting on them, need to be woken on, and a
// parallel run of many adapters would pay for the spin in every request.
bool MaySpin(std::uint32_t others);

// How a thread waits for a deadline, not before it and as little after it as
// the host allows: it sleeps to a little before the deadline with its timer
// slack at the minimum and spins the rest. The spin's share follows how late
// the thread's own wake-ups have come, so that it stays a few microseconds on
// a quiet host and a request still costs its latency, not the latency plus
// the host's wake-up delay. One per serving thread.
class DeadlineSpin {
 public:
  // Sets the calling thread's timer slack: the default (50 us) lets the kernel
  // fire a timer that much later to batch wake-ups, which a latency cannot take.
  static void TightenTimerSlack();
  // Where a sleep toward `deadline` should end.
  Nanoseconds WakeAt(Nanoseconds deadline) const { return deadline - spinNs_; }
  Nanoseconds spinNs() const { return spinNs_; }
  // After a sleep to WakeAt(deadline) ended at `now`: a wake-up that came too
  // late raises the share spun, one in time lowers it.
  void Woke(Nanoseconds now, Nanoseconds deadline);

 private:
  Nanoseconds spinNs_ = 30'000;
};

}  // namespace simdrv
