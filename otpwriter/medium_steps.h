// The job steps of the checks before programming and of the media: the one
// place where the medium parts of the tool plug their operations into an
// adapter's job.
#pragma once

#include "otpwriter/core/medium_ops.h"
#include "otpwriter/core/runs.h"

namespace otp {

// `base` with the checks before programming and the media that are built.
JobSteps MediumJobSteps(const JobSteps& base);
// The media operations of the tool: the defaults with the flash part's
// identification. A run names it in the run record's `MediumOpsTable`.
const MediumOps& ToolMediumOps();

// The EEPROM and flash operations of the tool's runs (a run record names it in
// MediumOpsTable); the operations of a medium not built keep the defaults.
const MediumOps& ToolMediumOps();

}  // namespace otp
