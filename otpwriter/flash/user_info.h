// The user-information record of the DASH layout: the first 64 bytes of the
// user-information sector, stored as four AES-128 blocks chained in CBC mode
// with a checksum that tells a good decryption from a bad one.
//
// Plain record: bytes 0-15 USERNAME (text, zero-filled), 16-31 PASSWORD,
// 32 marker 0x7F (set by every encryption), 33 flag byte (kept), 34-35 the
// checksum (little-endian), 36-63 kept as they are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

inline constexpr std::size_t kUserInfoSize = 64;
inline constexpr std::size_t kUserInfoMarkerAt = 32;
inline constexpr std::size_t kUserInfoFlagAt = 33;
inline constexpr std::size_t kUserInfoChecksumAt = 34;
inline constexpr std::uint8_t kUserInfoMarker = 0x7F;

// The checksum of bytes 0-33: the ones'-complement sum of their 17
// little-endian words, as the value stored little-endian at 34.
std::uint16_t UserInfoChecksum(const std::uint8_t* record);

// 1: the record decrypted with a good checksum and now holds the plain text;
// 0: the checksum is bad and the record is left as it was.
int decryptUserInfo(QmIoRequest* io, PgAdapter* adapter, std::uint8_t* record);
// Marker and checksum set, then the record encrypted in place.
void encryptUserInfo(QmIoRequest* io, PgAdapter* adapter, std::uint8_t* record);

}  // namespace otp
