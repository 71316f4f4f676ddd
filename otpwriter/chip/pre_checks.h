// The checks before programming, run in every adapter's job after
// programming-mode entry and the instruction-SRAM patching and before the
// medium is touched: whether the chip is an engineering sample or a
// mass-production chip and whether that suits this build of the tool, the
// node ID from a map or text file, the flash-switch commands the chip lacks
// (PgParaCheck); and where the fuse's record chains end, the autoload source,
// the SPI flash and the EEPROM (CheckEepromExist).
#pragma once

#include <cstdint>
#include <cstdio>

#include "otpwriter/core/run_record.h"

namespace otp {

// 0, 12, 181, the map reader's code, 6, 7, 3, or 66 when the fuse could not be
// read for the sample pattern.
PG_Status PgParaCheck(QmIoRequest* io, PgAdapter* adapter);
// The chip-sample (FT2) pattern: 0, 12, 181, 66.
PG_Status CheckChipSamplePattern(QmIoRequest* io, PgAdapter* adapter);
// Chip 0x3101 as a mass-production chip hides the first 48 fuse bytes.
void ModifyHwParaByChip(QmIoRequest* io, PgAdapter* adapter);
// Access-version-1 fuses: every row behind the two record chains must have its
// spare bit unprogrammed. 1 pass, 0 fail.
std::uint32_t CheckEfuseDummyBit(QmIoRequest* io, PgAdapter* adapter);
// 0, 66 (the fuse could not be walked), or the flash or EEPROM probe's code
// when the run's medium needs what is missing.
PG_Status CheckEepromExist(QmIoRequest* io, PgAdapter* adapter);

namespace testing {
// Where the Enter wait of an engineering sample reads from (standard input
// when null).
void SetEnterInput(std::FILE* input);
}  // namespace testing

}  // namespace otp
