// The steps of the tool's run. Until the adapter subsystems provide their
// operations, the tool runs with the defaults (no USB adapter is reported);
// the external patch maintenance needs no adapter and is the tool's own.
#include "otpwriter/core/adapters.h"
#include "otpwriter/core/ext_patch.h"
#include "otpwriter/core/run_steps.h"
#include "otpwriter/core/runs.h"

namespace otp {

const RunSteps& ToolRunSteps() {
  static const RunSteps steps = [] {
    RunSteps s = DefaultRunSteps();
    s.ExtPatchCrcMaintenance = ExtPatchCrcMaintenance;
    s.GenerateExtPatchHwInfo = GenerateExtPatchHwInfo;
    // Discovery, listing, closing and the runs over the adapters.
    s.EnumerateAdapters = EnumerateAdapters;
    s.CloseAdapter = APIDisQlmDiagEndAPIClose;
    s.GetDriverServiceNameEx = GetDriverServiceNameEx;
    s.SerialPG = SerialPG;
    s.ParallelPG = ParallelPG;
    return s;
  }();
  return steps;
}

}  // namespace otp
