// The eFuse records that concern the EEPROM. The chip reads its eFuse before its
// EEPROM, and some fuse records decide how the EEPROM is reached (interface and
// size class) or hold settings the EEPROM is now meant to carry:
//
// - PatchEepromType removes fuse type-select records that contradict the
//   EEPROM type in use, adds the one that matches (or, in a program action,
//   leaves it as a request for the eFuse patch table) and sets the live
//   select registers.
// - ClearEepromConflictParaInEfuse invalidates fuse records of items that a
//   CFG programmed into the EEPROM takes over.
//
// Type-select registers (PLA, one byte each): 0xDC26 = 01 a 93C56/93C66 part
// (schemes 1 to 3); 0xDC00 = 01 a two-wire part (scheme 3); 0xDC2A = 00, 01, 02
// a 93C46, two-wire, 93C56/93C66 part (scheme 4); 0xDC90 = 50 the two-wire
// timing of chips 0x3103-0x3106 and 0x3202-0x3205. The scheme is the chip's LAN
// configuration version. Both operations run with the PLA configuration on.
#pragma once

#include "otpwriter/core/run_record.h"

namespace otp {

// 0, 66 (the fuse could not be walked; nothing written), a fuse writer's
// code, or the autoload's code on the chips that reload their configuration.
PG_Status PatchEepromType(QmIoRequest* io, PgAdapter* adapter);

// The live select registers of PatchEepromType alone, the fuse left as it is:
// the part is then reached in the frames of the type switch, so that the
// switch can be checked against the part by reading before any record of it
// is written.
void SelectEepromTypeLive(QmIoRequest* io, PgAdapter* adapter);

// "/twsi" against the board (CheckTwsiSwitch), then, where the board's part
// is a two-wire one, the two-wire interface selected in the live registers
// (SelectEepromTypeLive), so that the presence check sizes the part by
// reading before any type record is written. 0 or 103.
PG_Status SelectTwsiSwitchLive(QmIoRequest* io, PgAdapter* adapter);

// 0, 77 (a clear failed), or the SN range clear's code. Nothing with "/noefpat".
PG_Status ClearEepromConflictParaInEfuse(QmIoRequest* io, PgAdapter* adapter);

}  // namespace otp
