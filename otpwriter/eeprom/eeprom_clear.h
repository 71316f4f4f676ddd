// Removing configuration from the EEPROM's record chain.
//
// - EepromClearPara ("/clrpara") invalidates records by class and register:
//   every byte of a matching record becomes 0x00 (the invalid command), so the
//   chain keeps its length and the chip skips the bytes.
// - The three LAN-configuration cuts take one 4-byte PLA or USB record out of
//   the chain and move the rest of the chain down by four bytes, so the room
//   comes back: the four bytes at the cut become end markers first (the chain
//   ends at the cut while the tail is rewritten), then the words from the cut
//   to the old end are written from the shifted image.
// - PatchEeprom is the EEPROM side of the eFuse program flow: the cuts the
//   LAN configuration asks for, then the canned patches of the patch table.
//
// EEPROM access must be open. The part's content is untrusted: nothing is read
// or written outside the part, the record area or the images.
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

// Clear-para type mask bits ("/clrpara").
inline constexpr std::uint32_t kClearPla = 0x01;
inline constexpr std::uint32_t kClearUsb = 0x02;
inline constexpr std::uint32_t kClearGphy = 0x04;
inline constexpr std::uint32_t kClearUphy20 = 0x08;
inline constexpr std::uint32_t kClearUphy30 = 0x10;
inline constexpr std::uint32_t kClearSwDef = 0x20;
inline constexpr std::uint32_t kClearMacId = 0x80;

// The bytes a cut takes out of the chain (the target records are 4 bytes).
inline constexpr std::uint16_t kEepromCutLength = 4;

// Invalidates the records of the classes in `mask` whose register is
// ClrParaRegister (every register with ClrParaAllRegisters): 0, 98 (a read of
// the part failed), 2 (a UPHY record on a chip whose family has no such
// records), or the failing invalidation's code. Nothing to do with a zero mask.
PG_Status EepromClearPara(QmIoRequest* io, PgAdapter* adapter, std::uint32_t mask);

// The cuts: 0 (done, or no such record), 98, or the failing write's code.
PG_Status EepromClearLanCfgDisableLan(QmIoRequest* io, PgAdapter* adapter);
PG_Status EepromClearLanCfgLinkOk(QmIoRequest* io, PgAdapter* adapter);
PG_Status EepromClearLanCfgSpiFlashLanWake(QmIoRequest* io, PgAdapter* adapter);

// With `lanCfg` and LAN configuration bits asked for (LanCfgSetBits): the cuts
// of the chip's LAN configuration version (2, 4: SPI flash and LAN wake; 1:
// LAN disable, then link OK); the first failing cut is the result and nothing
// else is written. Then WrPatchToEeprom, whose result is the result.
PG_Status PatchEeprom(QmIoRequest* io, PgAdapter* adapter, int lanCfg);

}  // namespace otp
