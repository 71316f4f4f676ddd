// The EEPROM patch table and the canned chains it requests: force super
// speed, self-power enable and disable, the fixed USB record at 0xCFCC, the
// HID personality of the ID-only model, and the compatibility chain.
//
// Table (run record EepromPatchTable, nine item slots; only present and data
// length are used): slot 0 force super speed (69 bytes on chip 0x3003, else
// 74), 1 self-power enable (65), 2 self-power disable (20), 3 USB 0xCFCC = A9
// 45 (data length 2), 7 HID (473). Slots 4-6 and 8 are never requested.
#pragma once

#include <cstdint>
#include <span>

#include "otpwriter/core/run_record.h"

namespace otp {

enum class EepromChain : std::uint8_t {
  kForceSuperSpeed74,
  kForceSuperSpeed69,
  kSelfPowerEnable,
  kSelfPowerDisable,
  kHid,
  kCompat,
};
// The chain's bytes (no end marker).
std::span<const std::uint8_t> EepromPatchChain(EepromChain chain);

inline constexpr std::size_t kEepromPatchForceSuperSpeed = 0;
inline constexpr std::size_t kEepromPatchSelfPowerEnable = 1;
inline constexpr std::size_t kEepromPatchSelfPowerDisable = 2;
inline constexpr std::size_t kEepromPatchCfcc = 3;
inline constexpr std::size_t kEepromPatchHid = 7;

// Fills the table for the chip. Needs the EEPROM image (dump) and open
// access. 0, 98 (the chain could not be read), 100 (a chain already there
// does not fit at its position).
PG_Status SetEepromHidSuperSpeed(QmIoRequest* io, PgAdapter* adapter);
// The bytes the present slots need.
std::uint16_t CountEepromPatchBytes(const QmIoRequest* io);
// Appends the requested chains and records in slot order: 0, 98, 99, 100.
PG_Status WrPatchToEeprom(QmIoRequest* io, PgAdapter* adapter);

}  // namespace otp
