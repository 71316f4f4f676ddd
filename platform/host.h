// Facts about the process and the host that the console tool asks Windows for:
// its own path, the current folder, processor architecture, AC power, console
// control events, and the clear-screen and key wait of paged output.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// ---- process ----------------------------------------------------------------
// Full path of the running executable, of any length. False when it cannot be read.
bool GetModuleFileName(std::string& path);
// Current folder of the process, of any length.
bool GetCurrentDirectory(std::string& folder);
bool SetCurrentDirectory(const std::string& folder);

// ---- system information -----------------------------------------------------
inline constexpr std::uint16_t kProcessorArchitectureIntel = 0;
inline constexpr std::uint16_t kProcessorArchitectureArm = 5;
inline constexpr std::uint16_t kProcessorArchitectureAmd64 = 9;
inline constexpr std::uint16_t kProcessorArchitectureArm64 = 12;
inline constexpr std::uint16_t kProcessorArchitectureUnknown = 0xFFFF;

// The fields of the Windows record, in its order (48 bytes on 64-bit hosts).
struct SystemInfo {
  std::uint16_t wProcessorArchitecture;
  std::uint16_t wReserved;
  std::uint32_t dwPageSize;
  std::uint64_t lpMinimumApplicationAddress;
  std::uint64_t lpMaximumApplicationAddress;
  std::uint64_t dwActiveProcessorMask;
  std::uint32_t dwNumberOfProcessors;
  std::uint32_t dwProcessorType;
  std::uint32_t dwAllocationGranularity;
  std::uint16_t wProcessorLevel;
  std::uint16_t wProcessorRevision;
};
static_assert(sizeof(SystemInfo) == 48);
void GetNativeSystemInfo(SystemInfo* info);

// ---- power ------------------------------------------------------------------
struct SystemPowerStatus {
  std::uint8_t ACLineStatus;  // 0 offline, 1 online, 255 unknown
  std::uint8_t BatteryFlag;
  std::uint8_t BatteryLifePercent;
  std::uint8_t SystemStatusFlag;
  std::uint32_t BatteryLifeTime;
  std::uint32_t BatteryFullLifeTime;
};
// QM_AC_POWER=online|offline|unknown overrides the host: "unknown" makes the
// call fail (the status cannot be read). Without it, a mains supply of the host
// that reports offline gives 0, anything else 1.
bool GetSystemPowerStatus(SystemPowerStatus* status);

// ---- console ----------------------------------------------------------------
// Control events as Windows numbers them.
inline constexpr std::uint32_t kCtrlCEvent = 0;
inline constexpr std::uint32_t kCtrlBreakEvent = 1;
inline constexpr std::uint32_t kCtrlCloseEvent = 2;
inline constexpr std::uint32_t kCtrlLogoffEvent = 5;
inline constexpr std::uint32_t kCtrlShutdownEvent = 6;
// The handler returns nonzero when it has dealt with the event.
using ConsoleCtrlHandler = int (*)(std::uint32_t controlType);
// Registers the handler for SIGINT (Ctrl+C), SIGQUIT (Ctrl+Break), SIGHUP (close)
// and SIGTERM (shut-down). As on Windows the handler runs on a thread of its own,
// never inside the signal handler; a handler that returns nonzero keeps the
// process running. Passing nullptr with add == false restores the defaults.
bool SetConsoleCtrlHandler(ConsoleCtrlHandler handler, bool add);

// Clears the console screen; does nothing when standard output is no terminal.
void ClearScreen();
// Waits for one character of standard input; returns at once (with -1) when
// standard input is no terminal.
int WaitForKey();

namespace testing {
// Stands in for the executable's path (tests start the tool's flow in-process).
void SetModuleFileName(const std::string& path);
void ClearModuleFileName();
// Delivers a control event to the registered handler as a signal would, and
// waits until the handler has run.
void RaiseConsoleCtrlEvent(std::uint32_t controlType);
}  // namespace testing

}  // namespace plat
