// The job steps of the tool's runs with the device-control operations in
// place: driver checks, programming mode, instruction SRAM, resets.
#pragma once

#include "otpwriter/core/runs.h"

namespace otp {

// DefaultJobSteps() with the driver checks, programming-mode entry and exit,
// the instruction-SRAM steps, SWReset, the MCU register mask and the adapter
// restart filled in; the media and the checks before programming keep what the
// defaults (or `base`) give.
JobSteps DeviceJobSteps(const JobSteps& base);
// The table the tool runs with (a constant for the whole run).
const JobSteps& ToolJobSteps();

}  // namespace otp
