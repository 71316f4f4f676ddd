// Starting a helper program the way ShellExecuteExW does, and waiting for it.
//
// The file is given by bare name or path. A bare name is looked for in the
// current folder, the folder of the running executable, then each folder of
// PATH; on this host the Windows suffix ".exe" may be absent from the file
// found ("devcon64.exe" finds "devcon64"). Parameters are split into
// arguments by the Windows rules (blanks separate, double quotes group,
// backslashes are literal except before a quote). A hidden start keeps the
// child's output off the console.
//
// Waits are on the layer's clock: with the virtual clock a wait for a process
// returns as soon as the process has ended (the clock advances by the real time
// that took) and otherwise, after a short real grace period, reports a time-out
// and advances the clock by the whole time-out, so that 120 waits of 5 s cost
// no real minutes. The grace period is QM_PROCESS_GRACE_MS (default 3,000) or
// testing::SetProcessWaitGrace.
//
// A process handle is closed with CloseHandle (device_io.h). Closing never
// leaves a zombie: a process that has ended is reaped at once, one that still
// runs is reaped by a background thread when it ends.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

namespace plat {

inline constexpr std::uint32_t kSeeMaskNoCloseProcess = 0x00000040;
inline constexpr int kSwHide = 0;
inline constexpr std::uint32_t kWaitObject0 = 0;
inline constexpr std::uint32_t kWaitTimeout = 258;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFFu;
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

struct SHELLEXECUTEINFOW {
  std::uint32_t cbSize;
  std::uint32_t fMask;
  const char16_t* lpVerb;
  const char16_t* lpFile;
  const char16_t* lpParameters;
  const char16_t* lpDirectory;
  int nShow;
  HANDLE hProcess;  // out, with kSeeMaskNoCloseProcess
};

// False (last error 2 for a file not found) when the program cannot be started.
bool ShellExecuteExW(SHELLEXECUTEINFOW* info);

// kWaitObject0 when the process has ended, kWaitTimeout, or kWaitFailed (last
// error 6) for a handle that is no process.
std::uint32_t WaitForSingleObject(HANDLE handle, std::uint32_t milliseconds);
// The exit code of an ended process (259 while it runs).
bool GetExitCodeProcess(HANDLE process, std::uint32_t* code);

namespace detail {
// For CloseHandle: true when `handle` was a process handle (now closed).
bool CloseProcessHandle(HANDLE handle);
}  // namespace detail

namespace testing {
void SetProcessWaitGrace(std::uint32_t realMilliseconds);
// Processes started and not yet reaped (tests show that none are left).
std::uint32_t UnreapedProcesses();
}  // namespace testing

}  // namespace plat
