// The steps of the tool's run: discovery, listing and the runs over the
// adapters with the device-control job steps, selective suspend and the adapter
// restart, and the external patch maintenance (which needs no adapter). The
// steps of the later subsystems keep the defaults until they arrive.
#include "otpwriter/chip/device_steps.h"
#include "otpwriter/chip/host_checks.h"
#include "otpwriter/chip/selective_suspend.h"
#include "otpwriter/core/adapters.h"
#include "otpwriter/core/ext_patch.h"
#include "otpwriter/core/run_steps.h"
#include "otpwriter/core/runs.h"
#include "otpwriter/eeprom/eeprom_fuse_records.h"
#include "otpwriter/medium_steps.h"

namespace otp {
namespace {

// The medium operations of the tool: those of the media, with the EEPROM
// type records of the EEPROM flows, which are built above the media.
const MediumOps& ToolFlowMediumOps() {
  static const MediumOps ops = [] {
    MediumOps o = ToolMediumOps();
    o.PatchEepromType = PatchEepromType;
    o.CheckTwsiSwitch = SelectTwsiSwitchLive;
    return o;
  }();
  return ops;
}

// The runs name the tool's job steps and medium operations in the run record
// (workers get copies).
void NameToolTables(QmIoRequest* io) {
  io->JobOps = &ToolJobSteps();
  io->MediumOpsTable = &ToolFlowMediumOps();
}
PG_Status ToolSerialPG(QmIoRequest* io) {
  NameToolTables(io);
  return SerialPG(io);
}
PG_Status ToolParallelPG(QmIoRequest* io) {
  NameToolTables(io);
  return ParallelPG(io);
}

}  // namespace

const RunSteps& ToolRunSteps() {
  static const RunSteps steps = [] {
    RunSteps s = DefaultRunSteps();
    s.ExtPatchCrcMaintenance = ExtPatchCrcMaintenance;
    s.GenerateExtPatchHwInfo = GenerateExtPatchHwInfo;
    // Discovery, listing, closing and the runs over the adapters.
    s.EnumerateAdapters = EnumerateAdapters;
    s.CloseAdapter = APIDisQlmDiagEndAPIClose;
    s.ReleaseAdapter = ReleaseAdapter;
    s.GetDriverServiceNameEx = DriverServiceNamesForListing;
    s.SerialPG = ToolSerialPG;
    s.ParallelPG = ToolParallelPG;
    // Selective suspend, the adapter restart and the operating-system code.
    s.DisableSelectiveSuspendByDrvOptionEx = DisableSelectiveSuspendByDrvOptionEx;
    s.DisableSelectiveSuspendOld = DisableSelectiveSuspendOld;
    s.ResetQlmAdapter = ResetQlmAdapter;
    s.GetWindowsVersionCode = GetWindowsVersionCode;
    return s;
  }();
  return steps;
}

}  // namespace otp
