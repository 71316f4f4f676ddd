// The walker of the eFuse's record chains (fuse_records.h has the writers):
// it only reads the fuse, so the checks below the eFuse code (chip/) may use
// it without reaching any writer.
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

inline constexpr std::uint8_t kEfuseArea0 = 0;
inline constexpr std::uint8_t kEfuseArea1 = 1;

// The walker's answer when a fuse read failed during the walk. It is no
// position of any fuse, so no caller can take it for "full" or "present";
// callers turn it into 66.
inline constexpr std::uint16_t kEfuseSeekReadFailed = 0xFFFF;

// The walker. `type` is a record class (OtpDataType); the key of a record is
// its class plus, by class: register and data length (PLA, USB, GPHY Access
// 1), register (GPHY, UPHY 2.0, UPHY 3.0), data length (MAC, GPHY Access 2);
// SW-defined records never match. Returns the position of the last record of
// that key when its data equal `data` (any data when `data` is null),
// otherwise the position of the end marker; `EfuseTotalSize` (or the last
// match) when the area has no end marker; kEfuseSeekReadFailed when a read
// failed. Class 2 (end of autoload) matches no record: the result is the
// append position. The walk begins at `start` when it lies strictly inside the
// area, else at the area's first byte.
std::uint16_t EfuseSeekGphyUphyAndEndOfOtp(QmIoRequest* io, PgAdapter* adapter, int type, int reg,
                                           const std::uint8_t* data, std::uint16_t length, std::uint8_t area,
                                           std::uint16_t start);

}  // namespace otp
