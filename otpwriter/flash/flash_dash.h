// The DASH flash layout of chip 0x4003 (configuration sector c = 32, the
// firmware from block 2 on, the user information in sector c + 1 with its
// backup in c + 2, the ASF table in sector c + 8): the ASF table writer.
#pragma once

#include "otpwriter/core/run_record.h"

namespace otp {

// The ASF table file ("asf.tab", or the "/update_asftable" name whose file
// part is "asf.tab" or "asf"), 1 to 4,096 bytes, into sector c + 8, the rest
// of the sector 0xFF, read back; retried like the image writers.
PG_Status SPIFlashWriteASFTable(QmIoRequest* io, PgAdapter* adapter);

}  // namespace otp
