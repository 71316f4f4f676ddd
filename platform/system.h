// Console, clock and operating-system facts.
#pragma once

#include <cstdint>

namespace plat {

// ---- console --------------------------------------------------------------
// Windows console attributes (4 red, 6 yellow, 7 grey, 12 light red, 14 light
// yellow, 15 white). Escape codes reach standard output only when it is a
// terminal; logs and captured output never carry them.
void SetConsoleTextAttribute(std::uint16_t attribute);
using ColorHook = void (*)(std::uint16_t attribute);
// Tests record colour changes here; nullptr removes the hook.
void SetConsoleColorHook(ColorHook hook);

// ---- clock ----------------------------------------------------------------
// Every wait of the suite goes through Sleep. The clock is the host's
// monotonic clock: Sleep sleeps for real. QM_VIRTUAL_CLOCK=1 (what the tests,
// the fault sweep and CTest set) makes it virtual: Sleep advances a counter of
// the calling thread and returns at once. A thread's virtual clock starts at
// the latest time any thread of the process has reached; the simulated
// driver's replies carry the part's time back to it (CatchUpClock), so a wait
// of N ms is N ms for the caller and for the part.
void Sleep(std::uint32_t milliseconds);
// Milliseconds on the clock that Sleep advances.
std::uint64_t GetTickCount64();
// Microseconds on that clock (what a driver request carries).
std::uint64_t ClockMicroseconds();
// On the virtual clock the calling thread's time moves on to `microseconds`
// when that is later; the real clock ignores it.
void CatchUpClock(std::uint64_t microseconds);
// True when QM_VIRTUAL_CLOCK=1 made the clock virtual.
bool VirtualClock();
using SleepHook = void (*)(std::uint32_t milliseconds);
// Called on every Sleep (tests count polls, or set a cancel flag mid-wait).
void SetSleepHook(SleepHook hook);
// Nanoseconds on the host's monotonic clock (CLOCK_MONOTONIC: one clock for
// every process of the host), real whatever Sleep does. For measurements
// only (timing stamps, figures); never for a wait.
std::int64_t MonotonicNanoseconds();

// ---- operating system -----------------------------------------------------
struct OsVersion {
  std::uint32_t major = 10;
  std::uint32_t minor = 0;
  std::uint32_t build = 19045;
};
// 10.0 (build 19045) unless QM_OS_VERSION ("6.1", "10.0.22631") or a test
// override says otherwise.
OsVersion GetOsVersion();
// The build number (VerifyVersionInfoW's dwBuildNumber test reads it).
std::uint32_t GetOsBuildNumber();
bool IsWindowsVersionOrGreater(std::uint32_t major, std::uint32_t minor);
namespace testing {
// Milliseconds the calling thread has given to Sleep (either clock): what a
// test counts when it checks a wait's sleeps rather than the time that passed,
// which on the virtual clock also holds the driver's time per request.
std::uint64_t SleptMilliseconds();
// The latest time any thread of the process has reached on the virtual clock
// (a test that waits for a worker thread's waits).
std::uint64_t LatestVirtualMilliseconds();
void SetOsVersion(OsVersion version);
void ClearOsVersion();
// While set, the clock is the host's real clock whatever QM_VIRTUAL_CLOCK
// says: the rows of a test that must wait for real (a thread's virtual time
// stays where it was meanwhile).
void UseRealClock(bool real);
}  // namespace testing

}  // namespace plat
