// The verdict on a job's EEPROM type switch (run record `EepromSwitchCheck`):
// the EEPROM code settles it against the part; the fuse's write layer
// (efuse/fuse_door.h) writes no fuse byte while it is unread, contradicted or
// left unconfirmed by a part that kept no measuring word.
#pragma once

#include <cstdint>

namespace otp {

inline constexpr std::uint8_t kSwitchSettled = 0;         // no switch, or the part agrees with it
inline constexpr std::uint8_t kSwitchMeasureAtWrite = 1;  // reading could not tell: measured before the first EEPROM write
inline constexpr std::uint8_t kSwitchContradicted = 2;    // the part is not of the switch's type
inline constexpr std::uint8_t kSwitchUnread = 3;          // a three-wire switch not yet checked against the part
inline constexpr std::uint8_t kSwitchNotKept = 4;         // the part kept no measuring word: no word of the job is written

}  // namespace otp
