// The DASH management firmware of chip 0x4003: stopped at programming-mode
// entry and started again at exit. The firmware is reached through its OOB
// registers over the ERI channel, and every ERI access is made inside the
// driver's ERI access bracket, which is never left open when an operation
// returns.
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

// 1 firmware enabled (also when its state cannot be read), 0 not.
std::uint32_t CheckDashFWState(QmIoRequest* io, PgAdapter* adapter);
// 0, or the ERI result: 182 a failed read, 183 a failed write. Time-outs of
// the firmware's reactions print a note and are no failure.
PG_Status DisableDash(QmIoRequest* io, PgAdapter* adapter);
PG_Status EnableDash(QmIoRequest* io, PgAdapter* adapter);
PG_Status SetDashDrvReady(QmIoRequest* io, PgAdapter* adapter);
PG_Status ClearDashDrvReady(QmIoRequest* io, PgAdapter* adapter);

}  // namespace otp
