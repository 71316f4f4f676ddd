// The EEPROM and flash operations that the checks before programming and the
// eFuse flow call. They belong to the EEPROM and flash parts of the tool, which
// fill in their own table; a run record names its table in `MediumOpsTable`,
// and without one the defaults answer as an adapter that has neither an EEPROM
// nor a flash.
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

struct MediumOps {
  // EEPROM
  PG_Status (*CheckEepromType)(QmIoRequest* io, PgAdapter* adapter);
  PG_Status (*SetEepromOtpTable)(QmIoRequest* io, PgAdapter* adapter);
  PG_Status (*CompareEepromEfuse)(QmIoRequest* io, PgAdapter* adapter);
  PG_Status (*PatchEepromType)(QmIoRequest* io, PgAdapter* adapter);
  // The part into the EEPROM image (`show` prints it, `keepCopy` fills the
  // image copy too), and one item of the command line (1 NODEID, 4 VID, 5 PID,
  // 27 BCD_DEVICE) written to the EEPROM.
  PG_Status (*DumpEeprom)(QmIoRequest* io, PgAdapter* adapter, bool show, bool keepCopy);
  PG_Status (*WriteOtpData2Eeprom)(QmIoRequest* io, PgAdapter* adapter, std::uint8_t item);
  // Nonzero when the interface was opened or closed; the callers do not look.
  std::uint32_t (*EepromConfigEnable)(QmIoRequest* io, PgAdapter* adapter);
  std::uint32_t (*EepromConfigDisable)(QmIoRequest* io, PgAdapter* adapter);
  // flash
  PG_Status (*GetFlashInfo)(QmIoRequest* io, PgAdapter* adapter);
  // EEPROM: "/twsi" against the board before anything reaches the part or the
  // fuse, and the two-wire interface then selected in the live registers
  // alone. 0, or 103 when the board's part is not a two-wire one.
  PG_Status (*CheckTwsiSwitch)(QmIoRequest* io, PgAdapter* adapter);
};

// No EEPROM: CheckEepromType, SetEepromOtpTable, CompareEepromEfuse,
// DumpEeprom and WriteOtpData2Eeprom give 103 with "EEPROM does not exist!!!"; PatchEepromType has nothing to patch (0);
// the EEPROM interface switches succeed without an access, and so does
// CheckTwsiSwitch. No flash: GetFlashInfo gives 35.
const MediumOps& DefaultMediumOps();
// The table of a run record: its MediumOpsTable, else the default.
const MediumOps& MediumOpsOf(const QmIoRequest* io);

// What a job does to the adapter's EEPROM, by its target and action. Every
// EEPROM job touches it, and so do the eFuse write (the EEPROM is brought in
// line after the fuse, "/effreep" reads it first) and the eFuse's compare
// with the EEPROM; a flash job and any other eFuse job leave it alone. Of
// those, every job writes it but the EEPROM jobs that only read ("/r", "/d",
// "/b", "/dump", "/de", "/efcpeep", "/cpcfg", "/v", "/vMAC"), the eFuse's
// compare, and the eFuse write without "/wreepfss" (it writes a part only
// where reading finds the ID word, so a part is never measured for it).
bool JobTouchesEeprom(const QmIoRequest* io);
bool JobWritesEeprom(const QmIoRequest* io);

}  // namespace otp
