// The EEPROM side of a successful eFuse write run on an adapter with an
// EEPROM: the EEPROM must not contradict what the fuse now holds, so the LAN
// configuration records the run cleared and the canned patches of the run go
// to the EEPROM too, a LED_SEL_CFG record the EEPROM already has is rewritten
// in place with the CFG's value, and the fuse's node ID is copied to the
// EEPROM when the EEPROM holds another one (ID-only models: always, zeros
// when they agree). The EEPROM's write counter and status byte follow.
#pragma once

#include "otpwriter/core/run_record.h"

namespace otp {

// Opens and closes EEPROM access itself. 0, or the first failing step's code
// (100 "EEPROM does not have enough space to PG." when the patches do not fit;
// 98 when the chain could not be read); the counter and status byte are
// written whatever the result.
PG_Status EepromFollowUpOfEfuseWrite(QmIoRequest* io, PgAdapter* adapter);

}  // namespace otp
