/*
 * Provides console colours, the clock and the operating-system version, with hooks and test
 * overrides kept in process-wide atomics. On the virtual clock each thread has its own time, which
 * Sleep and CatchUpClock move through MoveThreadTo; that also raises the shared latest time, from
 * which a thread new to the clock starts. ClockMicroseconds and GetTickCount64 read whichever
 * clock is in force.
 */
#include "platform/system.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace plat {
namespace {

std::atomic<ColorHook> g_colorHook{nullptr};
std::atomic<SleepHook> g_sleepHook{nullptr};
// The latest virtual time any thread has reached, in microseconds.
std::atomic<std::uint64_t> g_latestUs{0};
std::atomic<bool> g_osOverride{false};
std::atomic<std::uint32_t> g_osMajor{10};
std::atomic<std::uint32_t> g_osMinor{0};
std::atomic<std::uint32_t> g_osBuild{19045};
std::atomic<bool> g_realClockForTest{false};

// The calling thread's virtual time in microseconds.
std::uint64_t& ThreadUs() {
  // Initialised at the thread's first use of the clock, not when the thread starts; from then on
  // other threads' waits do not move it.
  thread_local std::uint64_t us = g_latestUs.load(std::memory_order_relaxed);
  return us;
}

void MoveThreadTo(std::uint64_t us) {
  ThreadUs() = us;
  std::uint64_t latest = g_latestUs.load(std::memory_order_relaxed);
  // A failed exchange reloads `latest`, so the loop ends once this time is stored or another
  // thread has got further. The shared time thus never goes back.
  while (latest < us && !g_latestUs.compare_exchange_weak(latest, us, std::memory_order_relaxed)) {
  }
}

const char* AnsiFor(std::uint16_t attribute) {
  // The low four bits are the text colour; background bits are dropped, so 0x4C is handled as 12.
  switch (attribute & 0x0F) {
    case 4: return "\x1b[31m";
    case 6: return "\x1b[33m";
    case 7: return "\x1b[37m";
    case 12: return "\x1b[91m";
    case 14: return "\x1b[93m";
    case 15: return "\x1b[0m";
    case 10: return "\x1b[92m";
    case 2: return "\x1b[32m";
    default: return "\x1b[0m";
  }
}

}  // namespace

void SetConsoleTextAttribute(std::uint16_t attribute) {
  // Called before the terminal check, so tests see the colours even when output is captured.
  if (ColorHook hook = g_colorHook.load()) hook(attribute);
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  if (terminal) {
    std::fflush(stdout);
    std::fputs(AnsiFor(attribute), stdout);
  }
}

void SetConsoleColorHook(ColorHook hook) { g_colorHook.store(hook); }

bool VirtualClock() {
  // The environment is read once per process, while the test switch below is read at each call and
  // can change the clock mid-run.
  static const bool virtualClock = [] {
    const char* v = std::getenv("QM_VIRTUAL_CLOCK");
    return v && *v == '1';
  }();
  return virtualClock && !g_realClockForTest.load(std::memory_order_relaxed);
}

thread_local std::uint64_t t_sleptMs = 0;

void Sleep(std::uint32_t milliseconds) {
  // The hook runs on the sleeping thread before its time moves, so it still reads the clock as it
  // was before the wait.
  if (SleepHook hook = g_sleepHook.load()) hook(milliseconds);
  t_sleptMs += milliseconds;
  // Widened before multiplying: 5,000,000 ms is 5,000,000,000 us, more than 32 bits hold.
  if (VirtualClock()) MoveThreadTo(ThreadUs() + std::uint64_t{milliseconds} * 1000);
  else std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::uint64_t ClockMicroseconds() {
  if (VirtualClock()) return ThreadUs();
  return static_cast<std::uint64_t>(MonotonicNanoseconds() / 1000);
}

std::uint64_t GetTickCount64() { return ClockMicroseconds() / 1000; }

void CatchUpClock(std::uint64_t microseconds) {
  if (VirtualClock() && microseconds > ThreadUs()) MoveThreadTo(microseconds);
}

void SetSleepHook(SleepHook hook) { g_sleepHook.store(hook); }

std::int64_t MonotonicNanoseconds() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

OsVersion GetOsVersion() {
  if (g_osOverride.load()) return {g_osMajor.load(), g_osMinor.load(), g_osBuild.load()};
  OsVersion v;
  if (const char* env = std::getenv("QM_OS_VERSION")) {
    unsigned major = 0, minor = 0, build = 0;
    // Parts not given keep their defaults: "6.1" reads two numbers, so the build stays 19045.
    const int n = std::sscanf(env, "%u.%u.%u", &major, &minor, &build);
    if (n >= 1) {
      v.major = major;
      v.minor = minor;
    }
    if (n >= 3) v.build = build;
  }
  return v;
}

std::uint32_t GetOsBuildNumber() { return GetOsVersion().build; }

bool IsWindowsVersionOrGreater(std::uint32_t major, std::uint32_t minor) {
  OsVersion v = GetOsVersion();
  return v.major > major || (v.major == major && v.minor >= minor);
}

namespace testing {
std::uint64_t SleptMilliseconds() { return t_sleptMs; }
std::uint64_t LatestVirtualMilliseconds() { return g_latestUs.load(std::memory_order_relaxed) / 1000; }
void SetOsVersion(OsVersion version) {
  g_osMajor.store(version.major);
  g_osMinor.store(version.minor);
  g_osBuild.store(version.build);
  // Raised last: a reader that saw the flag before the numbers were stored would report the
  // defaults or an earlier override.
  g_osOverride.store(true);
}
void ClearOsVersion() { g_osOverride.store(false); }
void UseRealClock(bool real) { g_realClockForTest.store(real); }
}  // namespace testing

}  // namespace plat
