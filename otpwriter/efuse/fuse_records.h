// The record chains of the eFuse: the walker that finds the append position
// and existing records, the record writers, and the invalidation of records.
//
// A fuse bit can only be programmed from 1 to 0, so a record is never changed
// in place: it is invalidated by turning its bytes into 0x00 (the invalid
// command; on dual-block chips by zeroing its block-1 copy) and its replacement
// is appended at the end of the chain. Every write is read back by the fuse
// primitives; a record that fails is zeroed and written again at the new end of
// the chain, up to a retry limit shared by every fuse write of the adapter's
// job (run record `EfuseRetryCount`): the fourth failed write ends with 72.
//
// Areas: area 0 (the autoload chain) runs from `EfuseSkipByte` with the limit
// `EfuseAutoloadEnd`, area 1 (the internal chain) from `InternalEfuseStart`
// with the limit `InternalEfuseEnd`. The fuse content is untrusted: no walk
// reads past the limit or the fuse, no write leaves the area.
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"
#include "otpwriter/efuse/fuse_walk.h"

namespace otp {

// Room of the staging area a writer builds its bytes in: records need at
// most 35 bytes with their padding, external patches up to 512.
inline constexpr std::uint32_t kEfuseStagingSize = 512;

// Error flags of the adapter's job (run record `EfuseIoErrFlags`); they end in
// the fuse's IO-error status byte.
inline constexpr std::uint32_t kEfuseErrPreRead = 1;
inline constexpr std::uint32_t kEfuseErrRecovery = 2;
inline constexpr std::uint32_t kEfuseErrRetryExceeded = 4;

// Failed writes of one job that are retried; the next one ends with 72.
inline constexpr std::uint32_t kEfuseRetryLimit = 3;

// Bytes about to be written at `at` that give the fuse (its expected image,
// as this job read and wrote it) another NODEID than it shows now: the
// station's rule for that NODEID (PassNodeIdChange), before the first byte.
// The fuse's write layer (fuse_door.h) calls it for every write that hands out
// no NODEID of its own; no other code does.
PG_Status PassFuseBytesNodeId(QmIoRequest* io, PgAdapter* adapter, std::uint32_t at, const std::uint8_t* bytes,
                              std::uint32_t len);

// The record writers: 0, 7 (the write's note could not be written), 67 (write failed, or the adapter is gone), 68 (full),
// 72 (retries exhausted), 76 (a failed record could not be zeroed), 86 (not
// dword-aligned), 66 (the walk could not read the fuse), 255 (no eFuse
// programming, bad length). `value` pairs are low byte first.
PG_Status EfuseWritePLA(QmIoRequest* io, PgAdapter* adapter, std::uint16_t reg, std::uint16_t length,
                        const std::uint8_t* data, std::uint8_t area);
// The node ID record in area 0: EfuseWritePLA, and the CFG NODEID `id` is
// spent (SpendNodeId) once the record's note is on disk, before its first
// byte; the write-back's code when it fails, nothing of the record written.
PG_Status EfuseWriteNodeIdPLA(QmIoRequest* io, PgAdapter* adapter, std::uint16_t reg, std::uint16_t length,
                              const std::uint8_t* data, const std::uint8_t id[6]);
PG_Status EfuseWriteUSB(QmIoRequest* io, PgAdapter* adapter, std::uint16_t reg, std::uint16_t length,
                        const std::uint8_t* data, std::uint8_t area);
PG_Status EfuseWriteGPHY(QmIoRequest* io, PgAdapter* adapter, std::uint16_t reg, const std::uint8_t value[2]);
PG_Status EfuseWriteUPHY20(QmIoRequest* io, PgAdapter* adapter, std::uint8_t reg, std::uint8_t data,
                           std::uint8_t area);
PG_Status EfuseWriteUPHY30(QmIoRequest* io, PgAdapter* adapter, std::uint8_t reg, const std::uint8_t value[2],
                           std::uint8_t area);
PG_Status EfuseWriteSWDef(QmIoRequest* io, PgAdapter* adapter, std::uint8_t channel, const std::uint8_t value[2]);

// Appends raw chain bytes (an external patch) to area 0 with the writers' room
// checks, write mode, zeroing and retries, and the messages given. Messages
// are red.
struct EfuseAppendText {
  const char* full;       // no end marker inside the area
  const char* full2;      // not enough room behind the end marker
  const char* failed;     // not dword-aligned
  const char* dataError;  // the write stopped early
};
PG_Status EfuseAppendChainBytes(QmIoRequest* io, PgAdapter* adapter, const std::uint8_t* bytes,
                                std::uint16_t length, const EfuseAppendText& text);

// Appends a canned patch chain to an area as it stands, byte by byte (dword
// by dword on dword-only chips), with the writers' room checks, zeroing and
// retries. Codes as the record writers.
PG_Status EfuseAppendCannedChain(QmIoRequest* io, PgAdapter* adapter, const std::uint8_t* bytes,
                                 std::uint16_t length, std::uint8_t area);

// 0x00 over one fuse byte, up to three tries: 0, the read's code, 72, or the
// door's code when it refuses the byte (nothing written).
PG_Status EfuseWriteInvalidCmd(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position);

// Invalidates every area-0 record of the classes in `mask` (clear-para type
// mask) whose register is `ClrParaRegister` (all registers with
// `ClrParaAllRegisters`). Does nothing while `ClrParaTypeMask` is 0.
PG_Status EfuseClearPara(QmIoRequest* io, PgAdapter* adapter, std::uint32_t mask);
// Invalidates the area-0 USB records that lie wholly within [first, last].
PG_Status EfuseClearParaFromRegToReg(QmIoRequest* io, PgAdapter* adapter, std::uint32_t first,
                                     std::uint32_t last);

// Walks area 0 in byte mode and writes nothing: 0, 81 on dword-only chips, 66.
PG_Status EfuseReplaceByteData(QmIoRequest* io, PgAdapter* adapter);

// Dword-only chips: start and length multiples of 4 (else 86); the padding
// bytes of a record are 0x00 or unknown headers (else 88; 66 read failed).
PG_Status CheckEfuseAlign(QmIoRequest* io, PgAdapter* adapter, std::uint32_t start, std::uint32_t length);
PG_Status CheckEfusePaddingData(QmIoRequest* io, PgAdapter* adapter, std::uint32_t position, std::uint32_t count);

// Turns `count` bytes at `position` into invalid commands: zero dwords on
// dword-only chips (at the block-1 copy on dual-block chips), else
// EfuseWriteInvalidCmd byte by byte; one run of the fuse's door
// (FuseZeroRun), whose NODEID step judges the whole run before its first
// byte. 0 or the first failing write's code, and *failedAt its position.
PG_Status EfuseInvalidateRun(QmIoRequest* io, PgAdapter* adapter, std::uint32_t position, std::uint32_t count,
                             std::uint32_t* failedAt);

}  // namespace otp
