// The fuse operations: the only way the eFuse code reaches the fuse. The reads
// and the write enable are here; the programs are the write layer's own
// (fuse_program.h, fuse_door.h). They
// speak one of three controller protocols, chosen by the chip's access version
// (run record `Fuse.EfuseAccessVer`), through PLA registers with access type 1:
//
//   0xE85B  write enable (bits 0xC4)
//   0xDD00  versions 1 and 3: command and data; version 2: data
//   0xDD04  version 2: command (bit 15 read, 0x0800 with it program-margin
//           read, bit 14 program)
//   0xDD12 / 0xDD16  dual-block chips: block-0 / block-1 copy of the last read
//
// A 0 bit in a program command programs that bit; programming only ever turns
// 1 bits into 0 bits, so every write is followed by a read-back.
#pragma once

#include <cstdint>

#include "otpwriter/core/reg_access.h"
#include "otpwriter/core/run_record.h"

namespace otp {

inline constexpr std::uint16_t kFuseWriteEnableReg = 0xE85B;
inline constexpr std::uint8_t kFuseWriteEnableBits = 0xC4;
inline constexpr std::uint16_t kFuseDataReg = 0xDD00;
inline constexpr std::uint16_t kFuseCommandReg = 0xDD04;
inline constexpr std::uint16_t kFuseKeyStatusReg = 0xDD0C;
inline constexpr std::uint16_t kFuseBlock0Reg = 0xDD12;
inline constexpr std::uint16_t kFuseBlock1Reg = 0xDD16;
// Reads of a busy bit before a wait gives up; the bit must clear before the
// last of them.
inline constexpr std::uint32_t kFusePollLimit = 10000;

// Version-1 rows: 17 bits, one of which (the spare bit) carries no data.
std::uint32_t SpareBitOfWord(std::uint32_t wordIndex);
// The 16-bit word of a row with the spare bit taken out.
std::uint16_t WordFromRow(std::uint32_t row17, std::uint32_t spare);
// A 16-bit word with a 0 inserted at the spare bit (17 bits).
std::uint32_t RowFromWord(std::uint16_t word, std::uint32_t spare);
// The version-1 program command for program byte `t` at position `p`.
std::uint32_t V1ProgramCommand(std::uint16_t p, std::uint8_t t);

void EnableEFuseWrite(QmIoRequest* io, PgAdapter* adapter);
// EnableEFuseWrite, telling whether the enable is known to be in place: its
// write went through, or (answered failed or short) the register read back
// holds it. A command that needs the enable is written only then.
bool EFuseWriteEnabled(QmIoRequest* io, PgAdapter* adapter);
void DisableEFuseWrite(QmIoRequest* io, PgAdapter* adapter);

PG_Status EFuseRead(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position, std::uint8_t* value);
PG_Status EFuseReadDword(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position, std::uint32_t* value);
PG_Status EFuseProgramMarginRead(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position, std::uint8_t* value);
PG_Status EFuseProgramMarginReadDword(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position,
                                      std::uint32_t* value);
// The program operations (the ordinary fuse's and the hidden key bank's) are
// declared in fuse_program.h, which only the fuse's write layer (fuse_door.h)
// includes.

// The images the eFuse code keeps: what the fuse must hold after programming,
// and the fuse as last read.
inline std::uint8_t* ExpectedFuseImage(QmIoRequest* io) { return io->EfuseImage; }
inline std::uint8_t* ReadFuseImage(QmIoRequest* io) { return io->EfuseImageCopy; }

// The fuse state of a new adapter's job: ResetFuseState (core/reg_access.h).

}  // namespace otp
