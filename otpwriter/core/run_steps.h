// The steps of a run that belong to the adapter subsystems: discovery and
// identification, closing and restarting adapters, selective suspend, the
// operating-system code and the runs themselves. The entry point calls them only
// through this table, so that the subsystems that own them plug in their
// operations, and tests run the entry point's flow over adapters of their own.
//
// DefaultRunSteps() is what the tool uses until those subsystems are linked in:
// it behaves as the driver reporting no USB adapter at all (discovery ends with
// 18, so nothing else is ever asked of an adapter).
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

struct RunSteps {
  // Finds (identify 0) or finds, identifies, orders and lists (identify 1) the
  // adapters; sets NicCount. 0 or a failure code.
  PG_Status (*EnumerateAdapters)(QmIoRequest* io, std::uint32_t identify);
  // Diagnostic mode off, then the handle closed.
  PG_Status (*CloseAdapter)(QmIoRequest* io, PgAdapter* adapter);
  // Selective suspend switched off in the registry: 1 nothing had to change,
  // 0 a setting was changed, other values a failure.
  std::uint32_t (*DisableSelectiveSuspendByDrvOptionEx)(QmIoRequest* io);
  std::uint32_t (*DisableSelectiveSuspendOld)(QmIoRequest* io);
  // Restarts an adapter through the device console (mode 2: disable, enable).
  PG_Status (*ResetQlmAdapter)(QmIoRequest* io, PgAdapter* adapter, std::uint32_t mode);
  // The operating-system code of the host; nonzero on success.
  std::uint32_t (*GetWindowsVersionCode)(std::uint32_t* osCode);
  // Driver service names of the adapters found; the number of names, 0 when the
  // collection fails. `names` holds up to `capacity` entries of 64 characters.
  std::uint32_t (*GetDriverServiceNameEx)(QmIoRequest* io, char (*names)[64], std::uint32_t capacity);
  // External patch maintenance: "/extpatcrc" and "/allextpatcrc" (PG action 51)
  // and "/extpatinfo" (PG action 52).
  PG_Status (*ExtPatchCrcMaintenance)(QmIoRequest* io);
  PG_Status (*GenerateExtPatchHwInfo)(QmIoRequest* io);
  // Commands without programming mode (PG actions 1, 40, 42, 51, 52, 53).
  PG_Status (*RunOtherCommand)(QmIoRequest* io, const RunSteps& steps);
  // The runs over the selected adapters.
  PG_Status (*SerialPG)(QmIoRequest* io);
  PG_Status (*ParallelPG)(QmIoRequest* io);
  // At exit, an adapter still open: diagnostic mode off, then the handle
  // closed, with traces only (its failure is no outcome of the run).
  void (*ReleaseAdapter)(QmIoRequest* io, PgAdapter* adapter);
};

const RunSteps& DefaultRunSteps();

// The commands without programming mode, over the steps given.
PG_Status RunOtherCommand(QmIoRequest* io, const RunSteps& steps);

// Closes every adapter found (0 to NicCount - 1).
void CloseAllAdapters(QmIoRequest* io, const RunSteps& steps);

// The line of `code` on the console and in the log, when "/log" was given.
void PrintResultLineIfLogging(QmIoRequest* io, PG_Status code);

// Discovery without identification failed: its messages, the result line and
// every adapter found closed. Returns `code`.
PG_Status AdapterInfoFailed(QmIoRequest* io, const RunSteps& steps, PG_Status code);

}  // namespace otp

namespace otp {
// The steps the tool itself runs with (the adapter subsystems register theirs
// here as they arrive); defined beside the tool's main.
const RunSteps& ToolRunSteps();
}  // namespace otp
