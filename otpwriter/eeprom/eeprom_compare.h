// The comparison of the EEPROM with the eFuse ("/efcpeep"): both media read
// afresh into their NIC copies, then every compared item shown as its EEPROM
// line, its eFuse line and a verdict, then the verdict of the whole. Both
// dispatchers run it as their closing step for the comparison action.
//
// The item data of both copies are in the chip-side form, so an item is
// compared byte by byte; the value shown is a readable form of the bytes.
// Colours are the console's only: the log gets the same text uncoloured.
#pragma once

#include "otpwriter/core/run_record.h"

namespace otp {

// 0 when every compared item agrees; 105 when one differs or is present on
// one side only, when the chip has no EEPROM interface or no EEPROM was found;
// otherwise the code of the fuse or EEPROM read. Writes nothing to the chip.
PG_Status CompareEepromEfuse(QmIoRequest* io, PgAdapter* adapter);

// The item lines and the verdict on the two NIC copies as they stand: 0 or 105.
PG_Status CompareNicCopies(QmIoRequest* io);

}  // namespace otp
