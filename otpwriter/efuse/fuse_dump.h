// The whole fuse: reading it into memory and showing it, writing it to the
// map file (hexadecimal text, readable again by "/l") or to a binary file,
// programming a blank fuse from the map file, the check after programming that
// the fuse holds exactly the expected image, the check and "/rec" repair of the
// bytes behind the record chain, and the two pieces of bookkeeping that live in
// the fuse itself: the IO-error status byte (active-low flags) and the 16-bit
// thermometer write counter. Dword-only fuses have neither of the two.
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

// IO-error status bits (a 0 bit is set; a blank 0xFF byte means no error).
inline constexpr std::uint8_t kEfuseIoErrPreRead = 0x01;
inline constexpr std::uint8_t kEfuseIoErrRecovery = 0x02;
inline constexpr std::uint8_t kEfuseIoErrRecoveryCountExceed = 0x04;

// The verify's failure code; it has no line of its own in the result table.
inline constexpr PG_Status kEfuseVerifyMismatch = 91;

// Where area 1 begins for the memory dump and the display (by format version)
// and for the file dumps (by layout); the display size by format version.
std::uint32_t DumpAreaOneBase(const QmIoRequest* io);
std::uint32_t FileDumpAreaOneBase(const QmIoRequest* io);
std::uint32_t DisplaySize(const QmIoRequest* io);

// Reads the fuse into the read image (0xFF where nothing was read); with
// `expectedCopy` also into the expected image; with `show` displays it.
// 0 or the failing read's code.
PG_Status DumpEFuse(QmIoRequest* io, PgAdapter* adapter, bool show, bool expectedCopy);
void DisplayEFuseTable(QmIoRequest* io, PgAdapter* adapter);

// The dump files, replaced as a whole (a failed dump leaves the old file).
// 0, 7 (cannot write the file) or the failing read's code.
PG_Status DumpEfuseToTextFile(QmIoRequest* io, PgAdapter* adapter, const char* fileName);
PG_Status DumpEfuseToBinFile(QmIoRequest* io, PgAdapter* adapter, const char* fileName);

// Programs a blank fuse from the chip's map file: 0, 79 (not blank), 86, the
// map reader's code, or a read or write code.
PG_Status LoadEFuse(QmIoRequest* io, PgAdapter* adapter);

// The fuse against the expected image from `EfuseSkipByte` to `last`: 0, 91
// or the dump's code.
PG_Status CheckEfuseTable(QmIoRequest* io, PgAdapter* adapter, std::uint16_t last);

// The bytes behind the area-0 chain must be blank (by the expected image as the
// preparation's dump left it); "/rec" zeroes stray bytes. 0, 66, 68, 74, 86.
PG_Status CheckNICEfuseContent(QmIoRequest* io, PgAdapter* adapter);

// The job's error flags into the status byte; its display ("/dbginfo").
PG_Status WrEfuseIoErrToNic(QmIoRequest* io, PgAdapter* adapter);
void ShowEfuseIoErrStatus(QmIoRequest* io, PgAdapter* adapter);

// One step of the write counter; its display.
PG_Status CountEfuseWritingNum(QmIoRequest* io, PgAdapter* adapter);
void ShowEfuseWriteCount(QmIoRequest* io, PgAdapter* adapter);
// The count two counter bytes stand for; 17 when both are 0 (more than 16).
std::uint32_t EfuseWriteCountOf(std::uint8_t first, std::uint8_t second);

}  // namespace otp
