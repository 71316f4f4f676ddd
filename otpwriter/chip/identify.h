// Chip identification: the three stages that discovery runs on every adapter
// it opens, and the printable model and IC code names.
//
//   IdentifyChip          chip code and family from bcdDevice and the version
//                         register (PLA 0xE612, or the DASH chip's USB dword 0x40)
//   GetChipInterID        the chip code refined by the IC sub-version, and the
//                         model code from the option registers
//   ReadChipInfoRegisters packaging, serial-number index and text, USB feature
//                         option and the eFuse write counter
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

// Identity fields of an adapter record cleared (also the 12 bytes after the
// serial text).
void ClearIdentity(PgAdapter* adapter);

PG_Status IdentifyChip(QmIoRequest* io, PgAdapter* adapter);
PG_Status GetChipInterID(QmIoRequest* io, PgAdapter* adapter);
PG_Status GetChipPackeging(QmIoRequest* io, PgAdapter* adapter);
PG_Status ReadChipInfoRegisters(QmIoRequest* io, PgAdapter* adapter);
// The USB register of the chip's serial text (12 bytes, read into
// ChipSnText); 0 for a chip without one.
std::uint16_t SerialTextRegisterOf(std::uint32_t chipCode);
// The three stages in order, each only after the one before returned 0.
PG_Status IdentifyAdapter(QmIoRequest* io, PgAdapter* adapter);

// The packaging code of a chip code and option bits.
std::uint8_t PackagingOf(std::uint32_t chipCode, std::uint32_t pcrid);

// Print the names (mask 16, console then log).
void PrintModelName(QmIoRequest* io, const PgAdapter* adapter);
void PrintIcCodeName(QmIoRequest* io, const PgAdapter* adapter);

// Where the eFuse write counter of a chip is read: the fuse access version
// used for the read and the counter's top byte; false for chips without a
// counter (the DASH chip, 0x4001-0x4003).
struct WriteCounterPlace {
  std::uint8_t accessVer;
  std::uint16_t topByte;
};
bool WriteCounterPlaceOf(std::uint32_t chipCode, WriteCounterPlace* place);

}  // namespace otp
