// The hardware patches of the eFuse: the patch table (73 slots, one per
// patch; the slot number alone fixes the record it becomes), the per-chip
// rules that mark its slots, the byte count, the writer, the per-chip repairs
// of a programming run, the clearing of older USB-IF patch records, and the
// live register update after programming.
//
// A slot uses only present, data length and data. Fixed-value slots carry
// their value as data too; the canned chains (slots 14, 51, 70, 71) carry
// nothing and are written from the chain block (core/patch_chains.h); the
// other chains are copied record by record into their slots.
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

// Slots no rule ever marks.
bool EfusePatchSlotReserved(std::uint32_t slot);

// Marks the slots the chip, its options and the fuse's content ask for: 0,
// 68 (a chain found too close to its area's end), 66 (the fuse could not be
// read), 178 (a live register the rules need could not be read).
PG_Status SetEfusePatchTable(QmIoRequest* io, PgAdapter* adapter);
// Area-0 bytes of the marked slots.
std::uint16_t CountEfusePatchBytes(const QmIoRequest* io);
// The marked slots in slot order: 0, 68, or the first failing writer's code.
PG_Status WrPatchToEfuse(QmIoRequest* io, PgAdapter* adapter);
// The patch step of a programming run (`eepromFlag` 1 for the EEPROM run).
PG_Status PatchEfuse(QmIoRequest* io, PgAdapter* adapter, std::uint32_t eepromFlag);

// The customer devices of the special patches: 1 or 0.
int CheckPatchDeviceVidPid(QmIoRequest* io, PgAdapter* adapter);
int CheckAdapterVidPid(QmIoRequest* io, PgAdapter* adapter);

// The older USB-IF patch records by chip code: 0, 77, 178 or a fuse write's code.
PG_Status EfuseClearUsbIf(QmIoRequest* io, PgAdapter* adapter);

// One marked fixed-value slot as a record: the class and register it is
// written to and its value. False for a slot without one.
struct EfusePatchRecord {
  std::uint8_t otpType;  // kOtpPlaAccess, kOtpUsbAccess, kOtpGphyAccess, kOtpUphy3Access
  std::uint16_t reg;
  std::uint16_t length;
  const std::uint8_t* data;  // GPHY and UPHY 3.0: the 16-bit value, low byte first
};
bool EfusePatchRecordOf(const QmIoRequest* io, std::uint32_t slot, EfusePatchRecord* out);

// The live register update after programming.
PG_Status WrEfusePatchToRegister(QmIoRequest* io, PgAdapter* adapter);
PG_Status WrPatchToRegister(QmIoRequest* io, PgAdapter* adapter);

}  // namespace otp
