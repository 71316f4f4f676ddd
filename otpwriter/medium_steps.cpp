#include "otpwriter/medium_steps.h"

#include "otpwriter/chip/pre_checks.h"
#include "otpwriter/efuse/program_efuse.h"

namespace otp {

JobSteps MediumJobSteps(const JobSteps& base) {
  JobSteps s = base;
  s.PgParaCheck = PgParaCheck;
  s.CheckEepromExist = CheckEepromExist;
  s.ProgramEfuse = ProgramEfuse;
  s.Update_MAC_NODEID_EFUSE = Update_MAC_NODEID_EFUSE;
  return s;
}

}  // namespace otp
