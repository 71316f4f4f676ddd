// Timing stamps for the figures (test tooling, no part of the operator's
// dialog). With QM_UI_STAMPS=FILE each stamp appends one line
//   NANOSECONDS WHAT
// to FILE, NANOSECONDS on the platform's monotonic clock
// (plat::MonotonicNanoseconds: the same clock in every process of the host).
// Without the variable a stamp writes nothing. The stamps, in the order taken:
//   line N          the script starts its command of line N
//   scan-begin      a scan of the adapters begins (UI thread)
//   scan-end        the scan has filled the list and cleared busy (UI thread)
//   tool-start      the tool was started (scan: UI thread; run: its worker)
//   tool-exit       the wait for the tool saw it end
//   run-start T     a run of timer T (2 Program, 3 typed command, 4 Dump,
//                   5 Compare) starts its worker (UI thread)
//   verdict T       its completion has put the verdict (PASS or FAIL bitmap,
//                   result code) on the controls (UI thread; the window
//                   paints it at the next turn of its event loop)
//   run-end T       its completion is done, the rescan after Program included
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace otpui {

void Stamp(const std::string& what);

// Tests see every stamp as it is taken (on the thread that takes it), with or
// without the file; an empty function removes the hook.
using StampHook = std::function<void(const std::string& what, std::int64_t nanoseconds)>;
void SetStampHook(StampHook hook);

}  // namespace otpui
