// Record clears of the eFuse: finding the records of area 0 and
// invalidating those a new setting would contradict. The item encoder and the
// hardware patch table both build on them; they build on the record chain
// (fuse_records.h) alone.
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

// The append position of area 0 found by the walker from `from`;
// kEfuseSeekReadFailed when the fuse could not be read.
std::uint16_t EfuseArea0End(QmIoRequest* io, PgAdapter* adapter, std::uint16_t from);

// Whether area 0 (from its first record) holds, as the last record of its
// key, a record of `type` at `reg` with `data`: 0, or 66 when the fuse could
// not be read (never "absent").
PG_Status EfuseRecordFound(QmIoRequest* io, PgAdapter* adapter, int type, std::uint16_t reg,
                           const std::uint8_t* data, std::uint16_t length, bool* found);
// Invalidates the area-0 records of a clear-para class at `reg`: 0 or 77.
PG_Status EfuseClearRecordsAt(QmIoRequest* io, PgAdapter* adapter, std::uint32_t classBit, std::uint16_t reg);

// The LAN configuration settings the fuse holds: 0, 66, 77 or 82.
PG_Status EfuseClearLanDisable(QmIoRequest* io, PgAdapter* adapter);
PG_Status EfuseClearLinkOk(QmIoRequest* io, PgAdapter* adapter);
PG_Status EfuseClearLanWake(QmIoRequest* io, PgAdapter* adapter);

}  // namespace otp
