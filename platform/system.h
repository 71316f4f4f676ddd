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
// Every wait of the suite goes through Sleep. The default clock is virtual: it
// advances a counter and returns at once, since the simulated chip counts polls
// rather than time. QM_REAL_SLEEP=1 makes waits real.
void Sleep(std::uint32_t milliseconds);
// Milliseconds on the clock that Sleep advances.
std::uint64_t GetTickCount64();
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
void SetOsVersion(OsVersion version);
void ClearOsVersion();
}  // namespace testing

}  // namespace plat
