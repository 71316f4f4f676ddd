// The steps of the tool's run. Until the adapter subsystems provide their
// operations, the tool runs with the defaults: no USB adapter is reported.
#include "otpwriter/core/run_steps.h"

namespace otp {

const RunSteps& ToolRunSteps() { return DefaultRunSteps(); }

}  // namespace otp
