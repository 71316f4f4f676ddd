// The key region of the DASH chip (0x4003): a hidden key bank that ordinary
// fuse reads do not return, holding the CFG item KEY for the chip's management
// firmware. Two key slots, each announced by a marker dword in the ordinary
// fuse (0xFFFFFFFF free, 0 used):
//
//   slot  key data   room       marker  copy on dual-block chips
//   1     0x198      24 bytes   0x1C0   0x5C0
//   2     0x180      48 bytes   0x1C4   0x5C4   (reaches into slot 1's range)
//
// A key is written dword by dword through the fuse's write layer
// (FuseMarkHiddenDword) with the key-status handshake of register 0xDD0C
// (bit 0 key info ready, bit 1 key compare failed); it cannot be read back,
// so the compare flag is its only check. The marker is programmed before the
// key, so a slot whose key write failed still counts as used.
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

inline constexpr std::uint8_t kKeySlots = 2;
// Key data start, room and marker of a slot (1 or 2).
constexpr std::uint16_t KeyDataStart(std::uint8_t slot) { return static_cast<std::uint16_t>(0x1B0 - 24 * slot); }
constexpr std::uint16_t KeyRoom(std::uint8_t slot) { return static_cast<std::uint16_t>(24 * slot); }
constexpr std::uint16_t KeyMarker(std::uint8_t slot) { return static_cast<std::uint16_t>(4 * (0x6F + slot)); }

// Used key slots by the markers: 0, 81 (no key region), or the read's code
// (the count is then 2, so that no further key is written).
PG_Status EfuseGetNumberOfKey(QmIoRequest* io, PgAdapter* adapter, std::uint8_t* count);

// Writes the KEY item data (byte 0 the slot, then CRC, length, characters,
// dword padding) into `slot`: the marker, then the key bytes from data byte 1.
// 0, 68 (no room), 72 (retries exhausted), 255 (no key region, bad slot or
// length), or the failing write's code.
PG_Status EfuseWriteKeyRegion(QmIoRequest* io, PgAdapter* adapter, std::uint8_t slot, const std::uint8_t* data,
                              std::uint16_t length);

}  // namespace otp
