// The latency a request adds on the driver's side (latency_us of the bench or
// the "latency" control command): real time on the host's monotonic clock,
// waited out by the thread that serves the request.
#pragma once

#include <cstdint>
#include <time.h>

namespace simdrv {

// Now on CLOCK_MONOTONIC, the clock the latency's deadline is taken on.
timespec LatencyClockNow();

// Returns `us` microseconds after `start` (taken with LatencyClockNow() when
// the request arrived), not before and as little after as the host allows.
// The thread sleeps to an absolute deadline with its timer slack at the
// minimum, a little before the deadline, and spins the rest: the spin's share
// follows how late the thread's own wake-ups have come, so that it stays a few
// microseconds on a quiet host and the request still costs its latency, not
// the latency plus the host's wake-up delay. `others`: the requests of other
// connections in flight meanwhile. With more of them than half the host's
// CPUs the whole wait is slept: each spinning thread holds a CPU that the
// other adapters' requests, and the callers waiting on them, need to be
// woken on, and a parallel run of many adapters would pay for the spin in
// every request.
void WaitLatency(const timespec& start, std::uint32_t us, std::uint32_t others = 0);

}  // namespace simdrv
