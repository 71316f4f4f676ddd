#include "otpwriter/core/runs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <latch>
#include <system_error>
#include <thread>
#include <vector>

#include "linkprobe/access/linkprobe.h"
#include "otpwriter/chip/catalogue.h"
#include "otpwriter/core/run_steps.h"
#include "otpwriter/chip/setup.h"
#include "otpwriter/core/adapters.h"
#include "otpwriter/core/cfg_writeback.h"
#include "otpwriter/core/cut_note.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/reg_access.h"
#include "platform/system.h"

namespace otp {
namespace {

constexpr std::uint32_t kSmallTransfer = 64;
constexpr int kBlinks = 100;
constexpr std::uint32_t kBlinkGapMs = 50;
constexpr std::uint16_t kLedRegister = 0xDD90;

Direct_ADAPTER_INFO* Info(PgAdapter* a) { return reinterpret_cast<Direct_ADAPTER_INFO*>(a->AdapterInfo.bytes); }
int Nic(const PgAdapter* a) { return static_cast<int>(a->NicNumber); }

// ---- defaults of the steps other parts of the tool provide -------------------

PG_Status NotAvailable(QmIoRequest*, PgAdapter*) { return E_PG_NOT_SUPPORT_MODE; }
PG_Status NotAvailableOs(QmIoRequest*, PgAdapter*, std::uint32_t) { return E_PG_NOT_SUPPORT_MODE; }
PG_Status NotAvailableInstall(QmIoRequest*, PgAdapter*, std::uint32_t, std::uint32_t*) { return E_PG_NOT_SUPPORT_MODE; }
std::uint32_t NotGenuine(QmIoRequest*, PgAdapter*) { return 0; }
PG_Status NoProgrammingMode(QmIoRequest*, PgAdapter*) { return E_PG_SUCCESS; }
// Programming-mode exit ends with the adapter's reset; without the rest of the
// sequence that is what remains.
PG_Status ResetOnLeave(QmIoRequest* io, PgAdapter* a) { return AutoloadResetAdapter(io, a, JobStepsOf(io)); }
// The resets that end with the adapter closed still close it.
PG_Status CloseNotAvailable(QmIoRequest* io, PgAdapter* a) {
  APIDisQlmDiagEndAPIClose(io, a);
  return E_PG_NOT_SUPPORT_MODE;
}
PG_Status CloseNotAvailableMode(QmIoRequest* io, PgAdapter* a, std::uint32_t) { return CloseNotAvailable(io, a); }

const JobSteps kDefaultJobSteps = {
    NotAvailableOs,    NotAvailableInstall, NotAvailable, NotGenuine,   NoProgrammingMode, ResetOnLeave,
    NotAvailable,      NotAvailable,        NotAvailable, NotAvailable, NotAvailable,      NotAvailable,
    NotAvailable,      NotAvailable,        NotAvailable, NotAvailable, NotAvailable,      CloseNotAvailable,
    BlinkLED,          UsbExtDbgFlag,       NotAvailable, NotAvailable, CloseNotAvailableMode,
};

// ---- the parts of an adapter's job -------------------------------------------

// The code of a job whose adapter the presence check found gone: the job
// stops at the step that found it, runs only its clean-up and ends with this
// code, whatever the failing steps returned.
constexpr PG_Status kAdapterLost = E_PG_NIC_NOT_EXIST;

PG_Status Settle(const QmIoRequest* io, PG_Status code) { return io->HwLost ? kAdapterLost : code; }

// Steps 4.1 to 4.3: the driver checks. 0, or the code that ends the job.
PG_Status RunDriverChecks(QmIoRequest* io, PgAdapter* a, const JobSteps& js, PG_Status* slot) {
  *slot = js.CheckDriverVersion(io, a, io->OsCode);
  if (*slot != E_PG_SUCCESS) {
    SayColored(io, kMsgNormal, kColorError, "Quelmar USB NIC driver verion mismatch !!!\n");
    SayColored(io, kMsgNormal, kColorError, "Newer driver is preferred ...\n");
    io->MaxRegSizeRW = kSmallTransfer;
    io->FlashSwWaveform = 1;
    io->MaxFlashRdSize = kSmallTransfer;
    io->MaxFlashWrSize = kSmallTransfer;
  }
  if (io->HwLost) return kAdapterLost;
  std::uint32_t dateOk = 1;
  if (js.CheckDriverInstall(io, a, io->OsCode, &dateOk) != E_PG_SUCCESS) {
    SayColored(io, kMsgNormal, kColorError, " CheckDriverInstall Failed!\n");
    return Settle(io, E_PG_CHECK_DRIVER_INST);
  }
  if (io->HwLost) return kAdapterLost;
  if (dateOk == 0) {
    SayColored(io, kMsgNormal, kColorError, "INF file driver date mismatch!!!\n");
    SayColored(io, kMsgNormal, kColorError, "Newer driver is preferred ...\n");
  }
  if (js.GetDrvInternalVarReport(io, a) != E_PG_SUCCESS) {
    SayColored(io, kMsgNormal, kColorWarning, "Please update driver ...\n");
    if (io->RtrnfailFlag) {
      SayColored(io, kMsgNormal, kColorError, "Can not get driver variables!!!\n");
      return Settle(io, E_PG_API_NOT_SUPPORT);
    }
  } else if (!io->HwLost && !js.CheckFakeChip(io, a)) {
    return Settle(io, E_PG_FAKE_CHIP_CHECK);
  }
  return Settle(io, E_PG_SUCCESS);
}

// Steps 4.5 to 4.8, after programming-mode entry: 0 or the failing slot.
PG_Status RunChecksBeforeMedium(QmIoRequest* io, PgAdapter* a, const JobSteps& js) {
  if (PG_Status s = js.QM_ISRAM_SubmitPatchCode(io, a)) {
    SayColored(io, kMsgNormal, kColorError, "Submit patch code Failed!!!\n");
    if (io->FakeChip) SayColored(io, kMsgNormal, kColorError, "Check Chip ISRAM Fail!!!\n");
    return Settle(io, s);
  }
  if (io->HwLost) return kAdapterLost;
  if (io->ChkfkicFlag && !io->PlaIsramPending && !io->UsbIsramPending) Say(io, kMsgNormal, "Skip check ISRAM!!!\n");
  if (PG_Status s = js.PgParaCheck(io, a)) return Settle(io, s);
  if (io->HwLost) return kAdapterLost;
  if (PG_Status s = js.CheckEepromExist(io, a)) {
    SayColored(io, kMsgNormal, kColorError, "Check Component Failed !!!\n");
    return Settle(io, s);
  }
  if (io->HwLost) return kAdapterLost;
  if (io->SwinfoFlag) DumpToolInternalVariables(io);
  return E_PG_SUCCESS;
}

// The flash step: 0 or the slot; *leave when the flash patch failed (the run
// is left rather than the medium failing).
PG_Status RunFlashStep(QmIoRequest* io, PgAdapter* a, const JobSteps& js, bool* leave) {
  *leave = false;
  if (io->Caps.HwSuppFlash < 1) {
    SayColored(io, kMsgNormal, kColorError, "PG Flash is not supported in this chip!!!\n");
    return E_PG_NOT_SUPPORT_MODE;
  }
  if (!io->FlashSwWaveform) {
    if (PG_Status s = js.QM_ISRAM_PatchPGFlash(io, a)) {
      SayColored(io, kMsgNormal, kColorError, "Submit patch code for flash Failed!!!\n");
      *leave = true;
      return s;
    }
  }
  return js.PgFlash(io, a);
}

// The medium step of a serial job, flash first: 0 or the slot.
PG_Status RunMediumStep(QmIoRequest* io, PgAdapter* a, const JobSteps& js, bool* leave) {
  *leave = false;
  if (io->PgTarget & kTargetFlash) return RunFlashStep(io, a, js, leave);
  if (io->PgTarget & kTargetEfuse) return js.ProgramEfuse(io, a);
  if (!io->Caps.EepromPresent) {
    SayColored(io, kMsgNormal, kColorError, "This chip does not support EEPROM!!!\n");
    return E_PG_EEPROM_NOT_SUPPORT;
  }
  return js.ProgramEeprom(io, a);
}

// Steps 4.1 to 4.10 of an adapter's programming job (`serialMedia`: the serial
// runner's three media; the parallel worker programs only the flash). Returns
// the adapter's slot; *stopsRun when the failure ends a serial run. The result
// line of the slot is printed once it is known and again at the end when
// leaving programming mode printed a failure, so the last error line always
// names the slot.
PG_Status RunProgrammingJob(QmIoRequest* io, PgAdapter* a, const JobSteps& js, bool serialMedia, bool* stopsRun) {
  *stopsRun = false;
  StartNodeIdJob(io);
  // However the job ends, it ends: EndNodeIdJob.
  struct JobEnd {
    ~JobEnd() { EndNodeIdJob(); }
  } const jobEnd;
  // A CFG that cannot be written back would hand this adapter's NODEID to
  // the next one: such a job writes nothing, and the run ends here.
  if (serialMedia) {
    if (const PG_Status files = CheckCfgWriteBack(io, a)) {
      *stopsRun = true;
      PrintResultLineIfLogging(io, files);
      return files;
    }
    // Nor may it spend a NODEID without the notes of its appends: a note that
    // cannot be written now stops it before anything is written.
    if (JobWritesBackCfg(io)) {
      const NoteMedium medium = (io->PgTarget & kTargetEfuse) ? NoteMedium::kEfuse : NoteMedium::kEeprom;
      if (const PG_Status notes = WriteNote(io, a, medium).Check(io, a)) {
        *stopsRun = true;
        PrintResultLineIfLogging(io, notes);
        return notes;
      }
    }
  }
  // Nor may it hand out a NODEID the station's ledger could not keep: the
  // append is rehearsed now, before anything is written.
  if (const PG_Status ledger = CheckLedgerTakesEntry(io, a)) {
    *stopsRun = true;
    PrintResultLineIfLogging(io, ledger);
    return ledger;
  }
  PG_Status versionSlot = E_PG_SUCCESS;
  if (const PG_Status checks = RunDriverChecks(io, a, js, &versionSlot)) {
    *stopsRun = true;
    PrintResultLineIfLogging(io, checks);
    return checks;
  }
  js.EnterPGMode(io, a);
  PG_Status slot = E_PG_SUCCESS;
  if (io->HwLost) {
    *stopsRun = true;
    slot = kAdapterLost;
  } else if (PG_Status s = RunChecksBeforeMedium(io, a, js)) {
    *stopsRun = true;
    slot = s;
  } else if (serialMedia || (io->PgTarget & kTargetFlash)) {
    bool leave = false;
    slot = Settle(io, serialMedia ? RunMediumStep(io, a, js, &leave) : RunFlashStep(io, a, js, &leave));
    *stopsRun = leave;
  }
  if (slot != E_PG_SUCCESS) {
    ReportSpentNodeId(io, a);
    PrintResultLineIfLogging(io, slot);
  }
  // A write-back that failed leaves the CFG behind the boards: no further
  // adapter is programmed from it.
  if (CfgWriteBackFailed(io)) *stopsRun = true;
  // 4.10. Leaving programming mode is part of the job: a failure there, or the
  // adapter lost on the way out, is the result of a job that had none.
  const PG_Status left = js.LeavePGMode(io, a);
  const PG_Status final = io->HwLost ? kAdapterLost : slot != E_PG_SUCCESS ? slot : left;
  if (final != slot || left != E_PG_SUCCESS) {
    if (slot == E_PG_SUCCESS) ReportSpentNodeId(io, a);
    PrintResultLineIfLogging(io, final);
  }
  return final;
}

// A reset command's outcome: a failed reset is the command's result (its
// slot, its result line and the run's code), never the 5 of a done command.
PG_Status ResetOutcome(QmIoRequest* io, PG_Status reset, PG_Status* slot) {
  if (reset == E_PG_SUCCESS) return E_PG_COMMAND_OTHER;
  *slot = reset;
  PrintResultLineIfLogging(io, reset);
  return reset;
}

// Direct adapter commands. *atOnce: the run ends now, without the time line.
PG_Status RunNicCommand(QmIoRequest* io, PgAdapter* a, const JobSteps& js, PG_Status* slot, bool* atOnce) {
  *atOnce = false;
  switch (io->PgAction) {
    case 2:
    case 3: {
      const bool read = io->PgAction == 2;
      const std::uint8_t type = static_cast<std::uint8_t>(io->RegAccessType);
      const std::uint16_t address = static_cast<std::uint16_t>(io->RegAddress);
      const std::uint16_t length = static_cast<std::uint16_t>(std::min<std::uint32_t>(io->RegLength, kRegDataSize));
      const int ok = read ? DirectRead(io, a, type, address, io->RegData, length)
                          : DirectWrite(io, a, type, address, io->RegData, length);
      if (ok) {
        Say(io, kMsgNormal, read ? "Read register: Type(0x%02X), Offset(0x%04X), Bytes(0x%02X)\n"
                                 : "Write register: Type(0x%02X), Offset(0x%04X), Bytes(0x%02X)\n",
            static_cast<unsigned>(type), static_cast<unsigned>(address), static_cast<unsigned>(length));
        Say(io, kMsgNormal, "Value = ");
        for (std::uint16_t k = 0; k < length; ++k) {
          if (k % 8 == 0) Say(io, kMsgNormal, "\n");
          Say(io, kMsgNormal, "0x%02X ", io->RegData[k]);
        }
      } else if (!CheckHwRetry(io, a)) {
        io->HwLost = 1;
      }
      Say(io, kMsgNormal, "\n");
      // A failed access must not read like the command's success.
      *slot = ok ? PG_Status{E_PG_SUCCESS} : PG_Status{PG_STATUS_REG_ACCESS};
      return ok ? PG_Status{E_PG_COMMAND_OTHER} : PG_Status{PG_STATUS_REG_ACCESS};
    }
    case 4:
    case 5: {
      const bool read = io->PgAction == 4;
      const std::uint16_t base = static_cast<std::uint16_t>(io->PhyBase);
      const std::uint16_t reg = static_cast<std::uint16_t>(io->PhyOffset);
      std::uint16_t value = static_cast<std::uint16_t>(io->PhyValue);
      Direct_API_PHYAccessStart(Info(a));
      const PG_Status s = read ? ReadGPhyUshort(io, a, base, reg, &value) : WriteGPhyUshort(io, a, base, reg, value);
      if (s == E_PG_SUCCESS) {
        Say(io, kMsgNormal, read ? "Read GPHY register: Base Address(0x%04X), Offset(0x%04X)\n"
                                 : "Write GPHY register: Base Address(0x%04X), Offset(0x%04X)\n",
            static_cast<unsigned>(base), static_cast<unsigned>(reg));
        Say(io, kMsgNormal, "Value = ");
        Say(io, kMsgNormal, "0x%04X ", static_cast<unsigned>(value));
        Say(io, kMsgNormal, "\n");
      }
      // The bracket and the adapter are closed on every path.
      Direct_API_PHYAccessEnd(Info(a));
      APIDisQlmDiagEndAPIClose(io, a);
      if (s != E_PG_SUCCESS) {
        *slot = s;
        *atOnce = true;
        return s;
      }
      return E_PG_COMMAND_OTHER;
    }
    case 41:
      Say(io, kMsgNormal, "Software Reset\n");
      js.EnableMcuRegMask(io, a);
      js.QM_ISRAM_DisableBP(io, a);
      if (io->Caps.HwSuppUsbIsramPatch) {
        js.QM_USB_ISRAM_SubmitPatchCode(io, a);
        js.QM_USB_ISRAM_ConfigBP(io, a);
      }
      js.DisableMcuRegMask(io, a);
      js.SWReset(io, a);
      return E_PG_COMMAND_OTHER;
    case 42:
      Say(io, kMsgNormal, "Disable/Enable Nic\n");
      return ResetOutcome(io, js.ResetQlmAdapter(io, a, 2), slot);
    case 43:
      for (int k = 0; k < kBlinks; ++k) {
        js.BlinkLED(io, a);
        plat::Sleep(kBlinkGapMs);
      }
      APIDisQlmDiagEndAPIClose(io, a);
      return E_PG_COMMAND_OTHER;
    case 45:
      *slot = E_PG_DEBUG_MODE;
      PrintResultLineIfLogging(io, E_PG_DEBUG_MODE);
      APIDisQlmDiagEndAPIClose(io, a);
      return E_PG_DEBUG_MODE;
    case 46:
    case 47:
      Say(io, kMsgNormal, io->PgAction == 46 ? "Hard Reset\n" : "External Reset\n");
      Say(io, kMsgNormal, "Reset Flag = 0x%08X\n", io->ResetFlagValue);
      return ResetOutcome(io, js.UsbExtDbgFlag(io, a, io->ResetFlagValue), slot);
    default:
      return E_PG_COMMAND_OTHER;
  }
}

// "Total Spent Time" is the real time the run took, whichever clock its waits use.
std::int64_t RunStart() { return plat::MonotonicNanoseconds(); }
double SecondsSince(std::int64_t startNs) {
  return static_cast<double>(plat::MonotonicNanoseconds() - startNs) / 1e9;
}

// An "/all" run that stops early: every adapter after the one that stopped it
// gets the stopping code, so that no adapter that never ran reads as passed,
// and a line that says it was not run and why, so that the code is not read
// as its own failure.
void MarkNotRun(QmIoRequest* io, std::uint32_t from, PG_Status code) {
  if (!io->AllNics) return;
  const std::uint32_t count = std::min<std::uint32_t>(io->NicCount, kMaxAdapters);
  for (std::uint32_t i = from; i < count; ++i) {
    io->ResultCode[i] = code;
    Say(io, kMsgNormal, "#%d was not run: the run stopped at #%d (0x%02X) !!!\n", static_cast<int>(i),
        static_cast<int>(from - 1), static_cast<unsigned>(code));
  }
}

}  // namespace

const JobSteps& DefaultJobSteps() { return kDefaultJobSteps; }
const JobSteps& JobStepsOf(const QmIoRequest* io) { return io->JobOps ? *io->JobOps : kDefaultJobSteps; }

PG_Status BlinkLED(QmIoRequest* io, PgAdapter* a) {
  std::uint8_t raw[2] = {0, 0};
  if (!DirectRead(io, a, kAccessPla, kLedRegister, raw, 2)) {
    NoteAccessFailure(io, a);
    Say(io, kMsgNormal, "#%d Blink LED fail!!!\n", Nic(a));
    return PG_STATUS_REG_ACCESS;
  }
  const std::uint8_t high = raw[1];
  std::uint16_t next = 0;
  if (io->CurChipFamily & kFamilyFe) next = high == 0x0C ? 0x3CFF : high == 0x3C ? 0x0CFF : 0;
  else if (io->CurChipFamily & kFamilyGbe) next = high == 0x0C ? 0x7CFF : high == 0x7C ? 0x0CFF : 0;
  if (next != 0 && !DirectWriteUshort(io, a, kAccessPla, kLedRegister, next)) {
    Say(io, kMsgNormal, "#%d Blink LED fail!!!\n", Nic(a));
    return PG_STATUS_REG_ACCESS;
  }
  return E_PG_SUCCESS;
}

PG_Status UsbExtDbgFlag(QmIoRequest* io, PgAdapter* a, std::uint32_t flag) {
  const PG_Status diag = APIDisQlmDiag(io, a);
  Say(io, kMsgNormal, "#%d UsbExtDbgFlag = 0x%08X\n", Nic(a), flag);
  const bool sent = Direct_API_UsbExtDbgFlag(Info(a), flag) != 0;
  if (!sent) Say(io, kMsgNormal, "#%d UsbExtDbgFlag = 0x%08X fail!!!\n", Nic(a), flag);
  const PG_Status closed = APIQlmAPIClose(io, a);
  // A reset that was never requested is a failure, whatever the close gives;
  // so is diagnostic mode left on.
  if (!sent) return E_PG_WINDOWS_FAILED;
  return diag != E_PG_SUCCESS ? diag : closed;
}

PG_Status SerialPG(QmIoRequest* io) {
  const JobSteps& js = JobStepsOf(io);
  PG_Status run = E_PG_SUCCESS;
  io->CurNicIndex = io->NicIndexGiven ? io->NicIndex : 0;
  const std::uint32_t count = std::min<std::uint32_t>(io->NicCount, kMaxAdapters);
  while (io->CurNicIndex < count) {
    const std::uint32_t i = io->CurNicIndex;
    PgAdapter* a = &io->Adapter[i];
    const std::int64_t start = RunStart();
    Say(io, kMsgNormal, "\n");
    PrintMsg(io, kMsgNormal, "Current select card #%d\n", i);
    PrintMsgToLog(io, kMsgNormal, io->LogStream, "*** NicNumber = %d ***\n", i);

    // 2. Set-up.
    PG_Status& slot = io->ResultCode[i];
    slot = SetupChipForAdapter(io, a);
    if (slot != E_PG_SUCCESS) {
      SetConsoleColor(kColorError);
      if (slot == PG_STATUS_ADAPTER_SKIPPED) {
        Say(io, kMsgNormal | kMsgExtPatch, "Skip This Adapter!!!\n");
        SetConsoleColor(kColorNormal);
        MarkNotRun(io, i + 1, PG_STATUS_ADAPTER_SKIPPED);
        return run;
      }
      PrintMsg(io, kMsgNormal, "Not Support This Adapter!!!\n");
      SetConsoleColor(kColorNormal);
      PrintMsgToLog(io, kMsgNormal, io->LogStream, "Not Support This Adapter!!!\n");
      PrintResultLineIfLogging(io, slot);
      MarkNotRun(io, i + 1, slot);
      return run;
    }

    if (io->NicCommand) {
      // 3. A direct adapter command.
      bool atOnce = false;
      run = RunNicCommand(io, a, js, &slot, &atOnce);
      if (atOnce) return run;
    } else {
      // 4. The programming job.
      bool stopsRun = false;
      slot = RunProgrammingJob(io, a, js, true, &stopsRun);
      if (stopsRun) {
        MarkNotRun(io, i + 1, slot);
        return run;
      }
    }

    // 5.
    io->CurNicIndex += 1;
    PrintMsg(io, kMsgNormal, "Total Spent Time: %.0f seconds\n", SecondsSince(start));
    if (!(io->AllNics && io->CurNicIndex < io->NicCount)) return run;
  }
  return run;
}

PG_Status ParallelPGThread(ParallelPgParam* param) {
  QmIoRequest* io = param->Copy;
  PgAdapter* a = &io->Adapter[param->NicIndex < kMaxAdapters ? param->NicIndex : 0];
  const JobSteps& js = JobStepsOf(io);
  PG_Status slot = E_PG_SUCCESS;
  if (!(io->PgTarget & kTargetFlash)) {
    // Only flash actions run in parallel: a worker given another medium
    // touches nothing and never reads as a job that was done.
    slot = E_PG_NOT_SUPPORT_MODE;
    PrintResultLineIfLogging(io, slot);
  } else if ((slot = SetupChipForAdapter(io, a)) != E_PG_SUCCESS) {
    SayColored(io, kMsgNormal, kColorError, "Not Support This Adapter!!!\n");
    PrintResultLineIfLogging(io, slot);
  } else {
    bool stopsRun = false;  // a worker's failure ends only its own job
    slot = RunProgrammingJob(io, a, js, false, &stopsRun);
  }
  if ((io->MsgMask & kMsgDump) && slot != E_PG_SUCCESS) {
    Say(io, kMsgDump, "#%d Start MEM dump\n", Nic(a));
    PrintMemoryDump(io);
  }
  // The worker's unfinished lines go out before it ends.
  FlushPrints();
  param->DiagOn = a->DiagOn;
  param->HandleOpen = a->HandleOpen;
  std::free(io);
  param->Copy = nullptr;
  return slot;
}

PG_Status ParallelPG(QmIoRequest* io) {
  const std::int64_t start = RunStart();
  const std::uint32_t count = std::min<std::uint32_t>(io->NicCount, kMaxAdapters);
  std::vector<ParallelPgParam> params(count);
  std::vector<PG_Status> codes(count, E_PG_SUCCESS);
  std::vector<std::thread> workers;
  workers.reserve(count);
  // Each worker fills its own copy before its job, so the copies (a megabyte
  // of fresh memory each) are made side by side rather than one after the
  // other before every start. The run record is not written until every
  // worker has made its copy.
  std::latch copied(static_cast<std::ptrdiff_t>(count));
  const QmIoRequest* record = io;
  PG_Status stopped = E_PG_SUCCESS;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto* copy = static_cast<QmIoRequest*>(std::malloc(sizeof(QmIoRequest)));
    if (!copy) {
      Say(io, kMsgNormal, "#%d Can not allocate ParallelPG memory!!! \n", i);
      stopped = E_PG_OUT_OF_MEMORY;
      break;
    }
    params[i] = ParallelPgParam{i, copy, 0, 0};
    PrintMsg(io, kMsgNormal, "Current select card #%d\n", i);
    PrintMsgToLog(io, kMsgNormal, io->LogStream, "*** NicNumber = %d ***\n", i);
    try {
      workers.emplace_back([&params, &codes, &copied, record, i] {
        std::memcpy(static_cast<void*>(params[i].Copy), record, sizeof(QmIoRequest));
        copied.count_down();
        codes[i] = ParallelPGThread(&params[i]);
      });
    } catch (const std::system_error&) {
      std::free(copy);
      params[i].Copy = nullptr;
      stopped = E_PG_CHECK_DRIVER_INST;
      break;
    }
  }
  copied.count_down(static_cast<std::ptrdiff_t>(count - workers.size()));
  copied.wait();
  for (std::uint32_t i = 0; i < workers.size(); ++i) {
    io->WorkerThreadId[i] = static_cast<std::uint32_t>(std::hash<std::thread::id>{}(workers[i].get_id()));
    io->WorkerThread[i] = reinterpret_cast<void*>(workers[i].native_handle());
  }
  // Every worker that started runs to its end and keeps its code.
  for (std::thread& w : workers) w.join();
  for (std::uint32_t i = 0; i < count; ++i) {
    io->ResultCode[i] = i < workers.size() ? codes[i] : stopped;
    io->WorkerThread[i] = nullptr;
    // A worker closed its adapter in its own copy: the main record learns it,
    // so the adapter is let go once, by whoever still holds it.
    if (i < workers.size()) {
      io->Adapter[i].DiagOn = params[i].DiagOn;
      io->Adapter[i].HandleOpen = params[i].HandleOpen;
    }
  }
  if (stopped != E_PG_SUCCESS) return stopped;
  PrintMsg(io, kMsgNormal, "Total Spent Time: %.0f seconds\n", SecondsSince(start));
  return E_PG_SUCCESS;
}

}  // namespace otp
