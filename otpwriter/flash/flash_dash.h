// The DASH flash layout of chip 0x4003 (configuration sector c = 32, the
// firmware from block 2 on, the user information in sector c + 1 with its
// backup in c + 2, the ASF table in sector c + 8): the firmware image writer
// and verify, and the ASF table writer.
//
// The firmware file lies byte for byte from flash address 0x20000 on; its
// sectors 1 (and 2 with isConfBackup, byte 90 bit 1) carry the adapter's own
// user information over: the record is decrypted (or rebuilt empty), the
// flash CFG's profile copied in, and encrypted again, in memory only.
#pragma once

#include "otpwriter/core/run_record.h"

namespace otp {

// The ASF table file ("asf.tab", or the "/update_asftable" name whose file
// part is "asf.tab" or "asf"), 1 to 4,096 bytes, into sector c + 8, the rest
// of the sector 0xFF, read back; retried like the image writers.
PG_Status SPIFlashWriteASFTable(QmIoRequest* io, PgAdapter* adapter);

// The "/dashfw" file (else the chip's firmware file, ".bin" added when
// needed). Without erase-all-regions on a part with the 4 KiB sector erase
// it writes compare-first: equal blocks are skipped, the others erased and
// written; else the region from block 2 on is erased first.
PG_Status SPIFlashWriteDash(QmIoRequest* io, PgAdapter* adapter);
// Compares the configuration sector and the firmware after the user
// information with the file; with erase-all-regions also the region after it
// blank.
PG_Status SPIFlashVerifyDash(QmIoRequest* io, PgAdapter* adapter);

}  // namespace otp
