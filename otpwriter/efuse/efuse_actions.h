// The programming actions of the eFuse dispatcher: the main road ("/w", the
// CFG copy and the hardware patches into the fuse), the single-item writes
// ("/nodeid", "/vidpid", "/bcddev"), the CFG compare ("/cpcfg"), and what a
// successful programming run does afterwards.
#pragma once

#include "otpwriter/core/run_record.h"

namespace otp {

// The CFG copy of the write action, after the fuse was parsed into the NIC
// copy: from the CFG file (or the EEPROM with "/effreep"), then the hardware
// patch table and the external patches the CFG asks for.
PG_Status FillEfuseCfgCopy(QmIoRequest* io, PgAdapter* adapter);
// Actions 7 and 32 to 35.
PG_Status ProgramEfuseFromCfg(QmIoRequest* io, PgAdapter* adapter);
PG_Status WriteEfuseNodeId(QmIoRequest* io, PgAdapter* adapter);
PG_Status WriteEfuseVidPid(QmIoRequest* io, PgAdapter* adapter);
PG_Status WriteEfuseBcdDevice(QmIoRequest* io, PgAdapter* adapter);
PG_Status CompareCfgWithEfuse(QmIoRequest* io, PgAdapter* adapter);
// After a successful write action: on an adapter with an EEPROM the EEPROM's
// follow-up (eeprom_after_efuse.h), then, when that succeeded, the CFG
// write-back (unless "/effreep") and the live register update. A failed
// EEPROM follow-up or write-back is the run's result.
PG_Status EfuseProgramFollowUp(QmIoRequest* io, PgAdapter* adapter);

// The CFG copy from the adapter's EEPROM ("/effreep"): 103 without an EEPROM,
// or the EEPROM table's read result.
PG_Status SetEFuseTableFromEeprom(QmIoRequest* io, PgAdapter* adapter);

}  // namespace otp
