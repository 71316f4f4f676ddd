// The item encoder: the present and changed items of the eFuse CFG copy
// turned into OTP records appended to area 0, the single-item writes of the
// command line, the byte budget of a programming run, and the routines that
// invalidate older records a new setting would contradict.
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

// The append position of area 0 found by the walker from `from`;
// kEfuseSeekReadFailed when the fuse could not be read.
std::uint16_t EfuseArea0End(QmIoRequest* io, PgAdapter* adapter, std::uint16_t from);

// Every present and changed CFG item in slot order: 0, 17, 66, 68, 74 or the
// first failing record write's code.
PG_Status WriteCfgToEfuse(QmIoRequest* io, PgAdapter* adapter);
// One item of the command line (1 NODEID, 4 VID, 5 PID, 27 BCD_DEVICE), unless
// the fuse holds the same value: 0, 66, 68, 74, 255 or a writer's code.
PG_Status WriteOtpData2EFuse(QmIoRequest* io, PgAdapter* adapter, std::uint8_t item);
// Fuse bytes the changed items and the marked hardware patches will take.
// Sets *readFailed when the chain end could not be read (the count is then 0).
std::uint16_t CountEfuseProgramBytes(QmIoRequest* io, PgAdapter* adapter, bool* readFailed);

// The LAN configuration settings the fuse holds: 0, 66, 77 or 82.
PG_Status EfuseClearLanDisable(QmIoRequest* io, PgAdapter* adapter);
PG_Status EfuseClearLinkOk(QmIoRequest* io, PgAdapter* adapter);
PG_Status EfuseClearLanWake(QmIoRequest* io, PgAdapter* adapter);
// The earlier records of the items the CFG copy changes: 0, 77, or the code of
// the range clear.
PG_Status EfuseClearConflictPara(QmIoRequest* io, PgAdapter* adapter);

// Whether area 0 (from its first record) holds, as the last record of its
// key, a record of `type` at `reg` with `data`: 0, or 66 when the fuse could
// not be read (never "absent").
PG_Status EfuseRecordFound(QmIoRequest* io, PgAdapter* adapter, int type, std::uint16_t reg,
                           const std::uint8_t* data, std::uint16_t length, bool* found);
// Invalidates the area-0 records of a clear-para class at `reg`: 0 or 77.
PG_Status EfuseClearRecordsAt(QmIoRequest* io, PgAdapter* adapter, std::uint32_t classBit, std::uint16_t reg);

}  // namespace otp
