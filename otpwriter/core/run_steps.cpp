/*
 * Supplies the default step table and the handler for commands that need no programming mode.
 * RunOtherCommand chooses by PgAction and reaches the adapters only through the RunSteps table it
 * is given; the default table in turn names RunOtherCommand as one of its steps. Enumeration has
 * to come first, because the closing and restarting loops take their bounds from the NicCount it
 * leaves in the run record. Results travel back as status codes, and failed restarts are also kept
 * in ResultCode.
 */
#include "otpwriter/core/run_steps.h"

#include "otpwriter/core/print.h"
#include "otpwriter/core/startup.h"
#include "platform/system.h"

namespace otp {
namespace {

// ---- defaults: a driver that reports no USB adapter ---------------------------

constexpr int kDiscoveryAttempts = 20;

// Sleeps before each of its 20 attempts, so a run with the default steps takes at least about two
// seconds to fail.
PG_Status NoAdapterEnumerate(QmIoRequest* io, std::uint32_t) {
  // The driver answers every attempt, but with no USB entry.
  for (int attempt = 1; attempt <= kDiscoveryAttempts; ++attempt) {
    plat::Sleep(100);
    PrintMsg(io, kMsgTrace, "Get IODevice Object %d time(s)...\n", attempt);
    PrintMsgToLog(io, kMsgTrace, io->LogStream, "Get IODevice Object %d time(s)...\n", attempt);
  }
  // With a count of zero, CloseAllAdapters, which AdapterInfoFailed calls after this failure,
  // closes nothing.
  io->NicCount = 0;
  PrintResultLineIfLogging(io, E_PG_NIC_NOT_EXIST);
  return E_PG_NIC_NOT_EXIST;
}

PG_Status NoLibraryClose(QmIoRequest*, PgAdapter* adapter) {
  adapter->DiagOn = 0;
  adapter->HandleOpen = 0;
  return E_PG_SUCCESS;
}
void NoLibraryRelease(QmIoRequest* io, PgAdapter* adapter) { NoLibraryClose(io, adapter); }

// By the table's contract 1 means nothing had to change; 0 would report a changed setting.
std::uint32_t NothingToDisable(QmIoRequest*) { return 1; }

PG_Status NothingToReset(QmIoRequest*, PgAdapter*, std::uint32_t) { return E_PG_SUCCESS; }

// Codes by version: 4 Vista, 5 Windows 7, 6 Windows 8 and 8.1, 7 Windows 10.
// The Windows 11 code 8 needs the build number, which the chip-support
// subsystem's version check supplies.
std::uint32_t VersionCodeWithoutBuild(std::uint32_t* osCode) {
  // Each test also passes for later versions, so they must run from newest to oldest: 6.3 fails
  // the first, passes 6.2 and gives 6.
  if (plat::IsWindowsVersionOrGreater(6, 4)) *osCode = 7;
  else if (plat::IsWindowsVersionOrGreater(6, 2)) *osCode = 6;
  else if (plat::IsWindowsVersionOrGreater(6, 1)) *osCode = 5;
  else *osCode = 4;
  return 1;
}

std::uint32_t NoServiceNames(QmIoRequest*, char (*)[64], std::uint32_t) { return 0; }

PG_Status NotAvailable(QmIoRequest*) { return E_PG_NOT_SUPPORT_MODE; }

PG_Status NoAdapterToRun(QmIoRequest*) { return E_PG_NIC_NOT_EXIST; }

// Filled by position, in the member order of RunSteps. Neighbours of the same type, such as the
// serial and parallel runs, could be swapped without a compile error.
const RunSteps kDefaultSteps = {
    NoAdapterEnumerate, NoLibraryClose,   NothingToDisable, NothingToDisable,
    NothingToReset,     VersionCodeWithoutBuild, NoServiceNames, NotAvailable,
    NotAvailable,       RunOtherCommand,  NoAdapterToRun,   NoAdapterToRun,
    NoLibraryRelease,
};

// One restart; a failed one is recorded in the adapter's slot with its result
// line. Returns the restart's result.
PG_Status RestartAdapter(QmIoRequest* io, const RunSteps& steps, std::uint32_t index) {
  PrintMsg(io, kMsgNormal, "#%d Disable/Enable Nic\n", index);
  PrintMsgToLog(io, kMsgNormal, io->LogStream, "#%d Disable/Enable Nic\n", index);
  const PG_Status s = steps.ResetQlmAdapter(io, &io->Adapter[index], 2);
  if (s != E_PG_SUCCESS) {
    // Only a failure is stored; a successful restart leaves the slot as it was.
    io->ResultCode[index] = s;
    PrintResultLineIfLogging(io, s);
  }
  return s;
}

}  // namespace

const RunSteps& DefaultRunSteps() { return kDefaultSteps; }

void PrintResultLineIfLogging(QmIoRequest* io, PG_Status code) {
  if (io->LogResults) ShowPgResult(code, io->LogStream);
}

PG_Status AdapterInfoFailed(QmIoRequest* io, const RunSteps& steps, PG_Status code) {
  SetConsoleColor(kColorError);
  PrintMsg(io, kMsgNormal, "Get Adapter Info Failed!!!\n");
  SetConsoleColor(kColorNormal);
  PrintMsgToLog(io, kMsgNormal, io->LogStream, "Get Adapter Info Failed!!!\n\n");
  PrintResultLineIfLogging(io, code);
  // Closing relies on NicCount, so the enumeration must have set it even when it failed.
  CloseAllAdapters(io, steps);
  return code;
}

void CloseAllAdapters(QmIoRequest* io, const RunSteps& steps) {
  // The second bound keeps the loop inside the 16 records whatever NicCount says. A failed close
  // is ignored, so the remaining adapters still get theirs.
  for (std::uint32_t i = 0; i < io->NicCount && i < kMaxAdapters; ++i) steps.CloseAdapter(io, &io->Adapter[i]);
}

PG_Status RunOtherCommand(QmIoRequest* io, const RunSteps& steps) {
  switch (io->PgAction) {
    case 1:
      ShowUsage(io);
      return E_PG_COMMAND_OTHER;
    case 40: {
      PG_Status s = steps.EnumerateAdapters(io, 1);
      if (s == E_PG_SUCCESS) return E_PG_COMMAND_OTHER;
      SetConsoleColor(kColorError);
      PrintMsg(io, kMsgNormal, "Search NIC Adapter Failed!!!\n");
      SetConsoleColor(kColorNormal);
      PrintMsgToLog(io, kMsgNormal, io->LogStream, "Search NIC Adapter Failed!!!\n");
      PrintResultLineIfLogging(io, s);
      return s;
    }
    case 42: {
      PG_Status s = steps.EnumerateAdapters(io, 0);
      if (s != E_PG_SUCCESS) return AdapterInfoFailed(io, steps, s);
      // A failed restart is the command's result, not the 5 of a done one.
      PG_Status failed = E_PG_SUCCESS;
      if (io->AllNics) {
        for (std::uint32_t i = 0; i < io->NicCount && i < kMaxAdapters; ++i) {
          const PG_Status r = RestartAdapter(io, steps, i);
          // Keeps the first failure while the loop goes on: if adapters 1 and 2 both fail, adapter
          // 1's code is returned and each has its own in ResultCode.
          if (failed == E_PG_SUCCESS) failed = r;
        }
      } else if (io->NicIndexGiven) {
        // Must precede the restart, since RestartAdapter uses NicIndex as an array subscript
        // without a check of its own.
        if (CheckNicIndex(io, io->NicCount) != E_PG_SUCCESS) {
          CloseAllAdapters(io, steps);
          return E_PG_INPUT_ARGS_ERROR;
        }
        for (std::uint32_t i = 0; i < io->NicCount && i < kMaxAdapters; ++i)
          if (i != io->NicIndex) steps.CloseAdapter(io, &io->Adapter[i]);
        failed = RestartAdapter(io, steps, io->NicIndex);
      }
      return failed != E_PG_SUCCESS ? failed : PG_Status{E_PG_COMMAND_OTHER};
    }
    case 51:
      // Any nonzero status is a failure and is passed on unchanged; no adapters are enumerated for
      // this command.
      if (PG_Status s = steps.ExtPatchCrcMaintenance(io)) return s;
      return E_PG_COMMAND_OTHER;
    case 52:
      if (PG_Status s = steps.GenerateExtPatchHwInfo(io)) return s;
      return E_PG_COMMAND_OTHER;
    case 53: {
      PG_Status s = steps.EnumerateAdapters(io, 0);
      if (s != E_PG_SUCCESS) return AdapterInfoFailed(io, steps, s);
      char names[kMaxAdapters][64] = {};
      std::uint32_t n = steps.GetDriverServiceNameEx(io, names, kMaxAdapters);
      // Limits the loop to the array should a step report more names than the capacity it was
      // given. A count of 0 is still printed and ends as a completed command.
      if (n > kMaxAdapters) n = kMaxAdapters;
      PrintMsg(io, kMsgNormal, "## ServiceKeyCount = %02d\n", n);
      PrintMsgToLog(io, kMsgNormal, io->LogStream, "## ServiceKeyCount = %02d\n", n);
      for (std::uint32_t i = 0; i < n; ++i) {
        // Guarantees an end for "%s" when a step fills all 64 characters; the last one is then
        // lost.
        names[i][63] = '\0';
        PrintMsg(io, kMsgNormal, "- %s\n", names[i]);
        PrintMsgToLog(io, kMsgNormal, io->LogStream, "- %s\n", names[i]);
      }
      CloseAllAdapters(io, steps);
      return E_PG_COMMAND_OTHER;
    }
    default:
      return E_PG_NOT_SUPPORT_MODE;
  }
}

}  // namespace otp
