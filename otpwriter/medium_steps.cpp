#include "otpwriter/medium_steps.h"

#include "otpwriter/chip/pre_checks.h"
#include "otpwriter/eeprom/eeprom_access.h"
#include "otpwriter/eeprom/eeprom_compare.h"
#include "otpwriter/eeprom/eeprom_fuse_records.h"
#include "otpwriter/eeprom/eeprom_item_writers.h"
#include "otpwriter/eeprom/eeprom_nic.h"
#include "otpwriter/eeprom/program_eeprom.h"
#include "otpwriter/efuse/program_efuse.h"
#include "otpwriter/flash/flash_dispatch.h"
#include "otpwriter/flash/flash_ops.h"

namespace otp {

JobSteps MediumJobSteps(const JobSteps& base) {
  JobSteps s = base;
  s.PgParaCheck = PgParaCheck;
  s.CheckEepromExist = CheckEepromExist;
  s.ProgramEfuse = ProgramEfuse;
  s.ProgramEeprom = ProgramEeprom;
  s.Update_MAC_NODEID_EFUSE = Update_MAC_NODEID_EFUSE;
  s.PgFlash = PgFlash;
  return s;
}

const MediumOps& ToolMediumOps() {
  static const MediumOps ops = [] {
    MediumOps o = DefaultMediumOps();
    // EEPROM: the probe of the presence check.
    o.EepromConfigEnable = EepromConfigEnable;
    o.CheckEepromType = CheckEepromType;
    o.CheckTwsiSwitch = CheckTwsiSwitch;
    o.EepromConfigDisable = EepromConfigDisable;
    // EEPROM: the type records in the fuse (presence check, dispatchers).
    o.PatchEepromType = PatchEepromType;
    // EEPROM: its items for the eFuse flows ("/effreep").
    o.SetEepromOtpTable = SetEepromOtpTable;
    o.CompareEepromEfuse = CompareEepromEfuse;
    // EEPROM: the dump and the node-ID write of the dispatcher's actions.
    o.DumpEeprom = DumpEeprom;
    o.WriteOtpData2Eeprom = WriteOtpData2Eeprom;
    // Flash: the part's identification.
    o.GetFlashInfo = GetFlashInfo;
    return o;
  }();
  return ops;
}

}  // namespace otp
