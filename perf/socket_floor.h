// The floor under every request of the suite: a bare round trip on a device
// object's socket, straight on the wire (no adapter library, no tool), sent
// by the figure program itself to the same driver as the measured job. A job's
// CPU and wall time per request are read against it.
#pragma once

#include <string>

namespace plat::testing {
class SimHarness;
}

namespace figures {

struct RoundTrips {
  unsigned long count = 0;
  double wallUs = 0;       // per round trip
  double medianWallUs = 0; // the median round trip
  double cpuUs = 0;        // the caller's user + system time per round trip
  double driverCpuUs = 0;  // the driver process's time on a CPU per round trip
};

// `count` one-OID queries, one at a time, over a fresh connection to the first
// device object of `sim`, at whatever latency the driver has. False with
// `error` set when the device cannot be opened or a request fails. The
// adapter must not be open elsewhere.
bool MeasureRoundTrips(const plat::testing::SimHarness& sim, unsigned long count, RoundTrips* out,
                       std::string* error);

// `count` of the same queries on each of the first `devices` device objects
// of `sim` at once, one thread and one connection each: the wall time per
// round trip of the slowest thread, the median round trip of all, and the
// process's CPU (user + system of every thread) per round trip.
bool MeasureParallelRoundTrips(const plat::testing::SimHarness& sim, int devices, unsigned long count,
                               RoundTrips* out, std::string* error);

// Bare round trips at `latencyUs` on a driver of the figure program's own
// (one adapter, started the first time a latency is asked for), for figures
// of jobs that hold their adapter open in the program's process: same host,
// same run, same driver program. A count of 0 when it could not be measured
// (the reason on stderr).
const RoundTrips& OwnFloor(unsigned latencyUs);

// User + system time of this process so far, in microseconds.
double OwnCpuUs();

// The time on a CPU of a process's live threads so far, in microseconds (0
// when it cannot be read).
double ProcessCpuUs(long pid);
// User + system time of a process, its ended threads included, in
// microseconds (clock ticks; 0 when it cannot be read).
double ProcessTotalCpuUs(long pid);
// The pid of `sim`'s driver process (0 when it cannot be read).
long DriverPid(const plat::testing::SimHarness& sim);

// `part` / `whole` as text with two decimals, "-" when `whole` is 0.
std::string Ratio(double part, double whole);

}  // namespace figures
