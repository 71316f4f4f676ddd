// The EEPROM word-write primitive: one write command of the access engine
// (PLA 0xDC80), read back and retried. It checks nothing: not the job's type
// switch verdict, not the station's ledger, no write-ahead note.
//
// Private to the EEPROM write layer (eeprom_write.cpp): no other file
// includes this header (a test of the source tree says so,
// otpwriter/core/tests/private_headers_test.cpp). Every other writer of the
// part goes through the layer's door (eeprom_write.h).
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

// Word `index` written with `value` and read back, three retries on a
// mismatch (none while the part is measured: `measuring`). 0, 99, 108.
PG_Status EepromWordCommand(QmIoRequest* io, PgAdapter* adapter, std::uint16_t index, std::uint16_t value,
                            bool measuring);

}  // namespace otp
