// Where a write job puts the SN into the chip's registers once the medium is
// programmed, so that the adapter shows it before its next power-up
// (WrPatchToRegister): GbE chips take it at 0xC024, 2.5G chips of a serial
// form at 0xC040; a serial form from 2 on is written widened (data bytes 1 and
// 2, then every further byte followed by 0x00), form 1 on GbE chips as it is,
// at most 12 bytes, 2 bytes further on. These registers hold the chip's serial
// text on some chips, which the job then rewrites.
#pragma once

#include <cstdint>

namespace otp {

inline constexpr std::uint16_t kGbeLiveSnBase = 0xC024;
inline constexpr std::uint16_t k2500LiveSnBase = 0xC040;

// The USB registers [*from, *to) a live write of an SN of `snLength` data
// bytes covers on a chip of `family` (its family bits) and `chip` code; false
// where no job writes the SN there.
inline bool LiveSnRegisters(std::uint32_t chip, std::uint32_t family, std::uint8_t snFormat, std::uint32_t snLength,
                            std::uint32_t* from, std::uint32_t* to) {
  constexpr std::uint32_t kGbe = 4, k2500 = 16;  // the family bits (otpwriter/chip/catalogue.h)
  const auto in = [chip](std::uint32_t lo, std::uint32_t hi) { return chip >= lo && chip <= hi; };
  const auto widened = [&](std::uint32_t base) {
    if (snLength < 3) return false;
    *from = base;
    *to = base + 2 + 2 * (snLength - 3);
    return true;
  };
  if (family & kGbe) {
    const bool updated = in(0x3001, 0x3004) || chip == 0x3005 || in(0x3101, 0x3106) || in(0x3201, 0x3205);
    if (!updated) return false;
    if (snFormat >= 2) return widened(kGbeLiveSnBase);
    if (snFormat == 1 && snLength > 0) {
      *from = kGbeLiveSnBase + 2u;
      *to = *from + (snLength < 12 ? snLength : 12);
      return true;
    }
    return false;
  }
  if (family & k2500) return snFormat >= 2 && widened(k2500LiveSnBase);
  return false;
}

}  // namespace otp
