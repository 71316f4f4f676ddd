// Install-packet images (ISO 9660 images of a driver installer) in the SPI
// flash: a header sector, then the file byte for byte.
//
//   0x0000  4 bytes   the file's bytes at 32848 (the volume space size)
//   0x0004  4 bytes   the file's bytes at 32934 (the root directory's length)
//   0x0008  4,088     0xFF
//   0x1000  the file; after it the usable flash stays blank
//
// The image is the file size + 4,096 bytes long; flash block b holds file
// bytes from b * 65,536 - 4,096 on. The writer erases the chip and writes
// every piece with a read-back; the sector and block writers rewrite one unit
// of it; the verify compares the flash with the file and checks the rest of
// the usable flash blank. A read-back that differs starts the operation
// again, at most three times in the adapter's job (FlashRetryCount).
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

// The file named by "/wr" or "/msciso" (with ".iso" added when needed).
PG_Status SPIFlashWrite(QmIoRequest* io, PgAdapter* adapter);
PG_Status SPIFlashWriteSector(QmIoRequest* io, PgAdapter* adapter, std::uint32_t sector);
PG_Status SPIFlashWriteBlock(QmIoRequest* io, PgAdapter* adapter, std::uint32_t block);
PG_Status SPIFlashVerify(QmIoRequest* io, PgAdapter* adapter);

}  // namespace otp
