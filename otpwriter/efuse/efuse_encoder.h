// The item encoder: the present and changed items of the eFuse CFG copy
// turned into OTP records appended to area 0, the single-item writes of the
// command line, the byte budget of a programming run, and the clear of the
// older records the CFG's changed items contradict (the record clears
// themselves: record_clears.h).
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

// Every present and changed CFG item in slot order: 0, 17, 66, 68, 74 or the
// first failing record write's code.
PG_Status WriteCfgToEfuse(QmIoRequest* io, PgAdapter* adapter);
// One item of the command line (1 NODEID, 4 VID, 5 PID, 27 BCD_DEVICE), unless
// the fuse holds the same value: 0, 66, 68, 74, 255 or a writer's code.
PG_Status WriteOtpData2EFuse(QmIoRequest* io, PgAdapter* adapter, std::uint8_t item);
// Fuse bytes the changed items and the marked hardware patches will take.
// Sets *readFailed when the chain end could not be read (the count is then 0).
std::uint16_t CountEfuseProgramBytes(QmIoRequest* io, PgAdapter* adapter, bool* readFailed);

// The earlier records of the items the CFG copy changes: 0, 77, or the code of
// the range clear.
PG_Status EfuseClearConflictPara(QmIoRequest* io, PgAdapter* adapter);

}  // namespace otp
