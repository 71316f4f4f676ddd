#include "otpwriter/medium_steps.h"

#include "otpwriter/chip/pre_checks.h"

namespace otp {

JobSteps MediumJobSteps(const JobSteps& base) {
  JobSteps s = base;
  s.PgParaCheck = PgParaCheck;
  s.CheckEepromExist = CheckEepromExist;
  return s;
}

}  // namespace otp
