// The job steps of the checks before programming and of the media: the one
// place where the medium parts of the tool plug their operations into an
// adapter's job.
#pragma once

#include "otpwriter/core/runs.h"

namespace otp {

// `base` with the checks before programming and the media that are built.
JobSteps MediumJobSteps(const JobSteps& base);

}  // namespace otp
