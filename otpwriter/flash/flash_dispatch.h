// The flash medium's dispatcher and the flash operations it runs without an
// image: hex dumps of a sector, a block or the whole part into the log (and the
// console), the whole-chip erase with its blank check, and the dump of the
// whole part into a bin file.
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

// Runs the flash action of the command line on one adapter; prints the
// verdict and toggles the LED once after a failure. 0 or the failing code.
PG_Status PgFlash(QmIoRequest* io, PgAdapter* adapter);

PG_Status SPIFlashDumpSector(QmIoRequest* io, PgAdapter* adapter, std::uint32_t sector, std::uint8_t echo);
PG_Status SPIFlashDumpBlock(QmIoRequest* io, PgAdapter* adapter, std::uint32_t block, std::uint8_t echo);
PG_Status SPIFlashDump(QmIoRequest* io, PgAdapter* adapter);
PG_Status SPIFlashErase(QmIoRequest* io, PgAdapter* adapter);
// The whole part into `fileName`, replaced only when every byte was read and
// written. 0, 7, 9, 35 or a read code.
PG_Status DumpBinFlash(QmIoRequest* io, PgAdapter* adapter, const char* fileName);

}  // namespace otp
