// The chip side of the eFuse item table: the parser that walks the record
// chain of area 0 and fills the NIC copy (the inverse of the item encoder),
// and the display of the NIC copy as EFUSE_ lines with its cross-item checks.
//
// The parser knows the records of the external patch file (consumed whole),
// the records the encoder writes (stored into items, the last record of an
// item winning), and the hardware settings of the patch table (recognised and
// passed over). Anything else is unrecognised content: it stops the parse with
// 64, or is passed over with "/nchkct", or with "/rec" zeroed in the fuse
// (never past the end of area 0).
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

// This tool's programming and CFG versions.
inline constexpr std::uint8_t kToolPgMajor = 2;
inline constexpr std::uint8_t kToolPgMinor = 22;
inline constexpr std::uint16_t kToolCfgVersion = 1029;

// With `dump` 1 the fuse is read first (into the read and expected images),
// with 0 the expected image is parsed. 0, 64, 75, 76, 84, the dump's code, or
// the code of the alignment, padding or key-count checks.
PG_Status SetEFuseTableFromNic(QmIoRequest* io, PgAdapter* adapter, std::uint32_t dump);
// The NIC copy as EFUSE_ lines, the version records, the cross-item rules:
// 0, 70 or 74.
PG_Status ShowNicEfuseTable(QmIoRequest* io);
// " V2.22(1.029) " per version record of area 0, " N/A" without one. True when
// a version record was printed.
bool ShowEfusePgVersion(QmIoRequest* io);

}  // namespace otp
