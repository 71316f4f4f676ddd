// The runs over the selected adapters: the serial run (direct adapter commands
// or the programming job, adapter after adapter), the parallel run (one worker
// thread per adapter, each on its own copy of the run record) and the steps of
// an adapter's job.
//
// The steps that belong to the driver checks, programming mode, the
// instruction SRAM, the checks before programming, the three media and the
// device-control sequences are reached through JobSteps, which those parts of
// the tool fill in. A run record names its table in `JobOps`; without one the
// default table is used, in which every step that is not part of this module
// reports E_PG_NOT_SUPPORT_MODE.
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

struct JobSteps {
  // driver, operating-system and host checks
  PG_Status (*CheckDriverVersion)(QmIoRequest* io, PgAdapter* adapter, std::uint32_t osCode);
  // 0 passed; *dateOk 0 when the INF driver date is below the minimum.
  PG_Status (*CheckDriverInstall)(QmIoRequest* io, PgAdapter* adapter, std::uint32_t osCode, std::uint32_t* dateOk);
  PG_Status (*GetDrvInternalVarReport)(QmIoRequest* io, PgAdapter* adapter);
  // 1 the chip is genuine.
  std::uint32_t (*CheckFakeChip)(QmIoRequest* io, PgAdapter* adapter);
  // programming mode
  PG_Status (*EnterPGMode)(QmIoRequest* io, PgAdapter* adapter);
  PG_Status (*LeavePGMode)(QmIoRequest* io, PgAdapter* adapter);
  // instruction SRAM
  PG_Status (*QM_ISRAM_SubmitPatchCode)(QmIoRequest* io, PgAdapter* adapter);
  PG_Status (*QM_ISRAM_PatchPGFlash)(QmIoRequest* io, PgAdapter* adapter);
  PG_Status (*QM_ISRAM_DisableBP)(QmIoRequest* io, PgAdapter* adapter);
  PG_Status (*QM_USB_ISRAM_SubmitPatchCode)(QmIoRequest* io, PgAdapter* adapter);
  PG_Status (*QM_USB_ISRAM_ConfigBP)(QmIoRequest* io, PgAdapter* adapter);
  // checks before programming
  PG_Status (*PgParaCheck)(QmIoRequest* io, PgAdapter* adapter);
  PG_Status (*CheckEepromExist)(QmIoRequest* io, PgAdapter* adapter);
  // the media
  PG_Status (*PgFlash)(QmIoRequest* io, PgAdapter* adapter);
  PG_Status (*ProgramEfuse)(QmIoRequest* io, PgAdapter* adapter);
  PG_Status (*ProgramEeprom)(QmIoRequest* io, PgAdapter* adapter);
  PG_Status (*Update_MAC_NODEID_EFUSE)(QmIoRequest* io, PgAdapter* adapter);
  // device control
  PG_Status (*SWReset)(QmIoRequest* io, PgAdapter* adapter);
  PG_Status (*BlinkLED)(QmIoRequest* io, PgAdapter* adapter);
  PG_Status (*UsbExtDbgFlag)(QmIoRequest* io, PgAdapter* adapter, std::uint32_t flag);
  PG_Status (*EnableMcuRegMask)(QmIoRequest* io, PgAdapter* adapter);
  PG_Status (*DisableMcuRegMask)(QmIoRequest* io, PgAdapter* adapter);
  PG_Status (*ResetQlmAdapter)(QmIoRequest* io, PgAdapter* adapter, std::uint32_t mode);
};

const JobSteps& DefaultJobSteps();
// The table of a run record: its JobOps, else the default.
const JobSteps& JobStepsOf(const QmIoRequest* io);

// The two device-control operations the direct adapter commands need that are
// complete here: the LED toggle of PLA 0xDD90 (0 or 178) and the USB extended
// debug flag, which ends with the adapter closed (the close's result).
PG_Status BlinkLED(QmIoRequest* io, PgAdapter* adapter);
PG_Status UsbExtDbgFlag(QmIoRequest* io, PgAdapter* adapter, std::uint32_t flag);

PG_Status SerialPG(QmIoRequest* io);
PG_Status ParallelPG(QmIoRequest* io);

// One worker of a parallel run; held by the starting thread until the workers
// have ended.
struct ParallelPgParam {
  std::uint32_t NicIndex;
  QmIoRequest* Copy;
  // The worker's adapter as its copy ends: still in diagnostic mode, still
  // open (the starting thread lets go what the job did not).
  std::uint32_t DiagOn;
  std::uint32_t HandleOpen;
};
// The worker's job on its copy; returns the adapter's result code and frees the
// copy.
PG_Status ParallelPGThread(ParallelPgParam* param);

}  // namespace otp
