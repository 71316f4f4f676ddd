/*
 * Builds the table of job steps by copying a base table and overwriting the entries for driver
 * checks, programming mode, instruction SRAM, resets and the register mask with the device-control
 * functions. An entry not assigned here keeps the base's function, so the order in which tables
 * are layered decides which one runs.
 */
#include "otpwriter/chip/device_steps.h"

#include "otpwriter/chip/host_checks.h"
#include "otpwriter/chip/isram.h"
#include "otpwriter/chip/pg_mode.h"
#include "otpwriter/chip/selective_suspend.h"
#include "otpwriter/medium_steps.h"

namespace otp {

JobSteps DeviceJobSteps(const JobSteps& base) {
  JobSteps s = base;
  s.CheckDriverVersion = CheckDriverVersion;
  s.CheckDriverInstall = CheckDriverInstallStep;
  s.GetDrvInternalVarReport = GetDrvInternalVarReportStep;
  s.CheckFakeChip = CheckFakeChipStep;
  s.EnterPGMode = EnterPGMode;
  s.LeavePGMode = LeavePGMode;
  s.QM_ISRAM_SubmitPatchCode = QM_ISRAM_SubmitPatchCode;
  s.QM_ISRAM_PatchPGFlash = QM_ISRAM_PatchPGFlash;
  s.QM_ISRAM_DisableBP = QM_ISRAM_DisableBP;
  s.QM_USB_ISRAM_SubmitPatchCode = QM_USB_ISRAM_SubmitPatchCode;
  s.QM_USB_ISRAM_ConfigBP = QM_USB_ISRAM_ConfigBP;
  s.SWReset = SWReset;
  s.EnableMcuRegMask = EnableMcuRegMask;
  s.DisableMcuRegMask = DisableMcuRegMask;
  s.ResetQlmAdapter = ResetQlmAdapter;
  return s;
}

const JobSteps& ToolJobSteps() {
  // Built on the first call and shared by reference from then on. The device layer is applied
  // last, so it wins wherever the layers beneath set the same step.
  static const JobSteps steps = DeviceJobSteps(MediumJobSteps(DefaultJobSteps()));
  return steps;
}

}  // namespace otp
