// External patches on the device: appending a patch's records to the eFuse or
// EEPROM chain, and invalidating every copy of a patch found in the chain. The
// file side (slots, images, CRC, first-command tags) is in core/ext_patch.h.
//
// Media: 2 eFuse, 1 EEPROM, 4 flash (never patched). The EEPROM is written in
// words: an odd start or end keeps its neighbour byte; without EEPROM support
// the write answers 255.
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

inline constexpr std::uint32_t kMediumFlash = 4;
// A medium the operation does not serve.
inline constexpr PG_Status kExtPatchMediumUnsupported = 179;

// Appends `length` bytes of patch data to the end of the medium's chain, with
// the record writers' room checks (eFuse: zeroing and shared retries). eFuse:
// 0, 67, 68, 72, 76, 86 (not dword-aligned), 66 (the fuse could not be read);
// EEPROM: 0, 98, 99, 100; both: 179, 255.
PG_Status ComponentWriteExternalPatch(QmIoRequest* io, PgAdapter* adapter, std::uint32_t medium,
                                      std::uint16_t length, const std::uint8_t* data);

// Invalidates every copy of the slot's patch found in the medium's image as
// last read (the read fuse image; the EEPROM image from EepromSkipByte to
// EepromUsableEnd): a copy is a record of the patch's
// first-command tags followed by the patch's bytes. 0, 2, 179, or the code of
// the failing invalidation.
PG_Status ComponentClearExternalPatch(QmIoRequest* io, PgAdapter* adapter, std::uint32_t medium,
                                      const ExtPatchSlot* slot);

}  // namespace otp
