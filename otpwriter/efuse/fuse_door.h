// The fuse's write layer: the one door through which any code programs a fuse
// byte. The program operations themselves (fuse_program.h) are private to it.
//
// For every write the door, before the first byte:
//   - refuses while the job's EEPROM type switch is unread or contradicted
//     (core/switch_verdict.h): 103 with "#%d The EEPROM type switch is not
//     settled, no eFuse byte is written !!!", and nothing is written;
//   - lets bytes that cannot be written again as they were (any byte but
//     0x00: a record, a map, a patch) reach the fuse only inside an append
//     whose write-ahead note (core/cut_note.h) is on disk, so that a cut
//     write is found by the next run;
//   - passes the NODEID the fuse image loads before and after the write to
//     the station's ledger (PassFuseBytesNodeId, or HandOutNodeId for an
//     append that hands out a NODEID of its own); a run of zeroes over a
//     record is one write (FuseZeroRun), judged before and after the whole
//     run.
// Zeroing (0x00 over a byte or a dword: the invalid command) can be done
// again as it was and needs no note; the bookkeeping bytes outside the chain
// areas (status byte, run counters, fixed bytes, the key region: its slot
// markers in the ordinary fuse and its key dwords in the hidden bank) are
// marks. A mark holds no NODEID and no record the chip walks; a cut one is
// found by what it marks (a key region's marker is programmed before its key,
// so a slot whose key was cut off counts as used).
#pragma once

#include <cstdint>
#include <vector>

#include "otpwriter/core/cut_note.h"
#include "otpwriter/core/run_record.h"

namespace otp {

// How an append's bytes go to the fuse. The record writers: in the chip's
// write mode (runs of dwords where the protocol has them), or one by one; on
// dword-only chips both write dwords, each read first and written only while
// blank. A byte typed by hand: one by one whatever the chip. A map file: one
// by one leaving the unprogrammed bytes (0xFF) out, or dword by dword as they
// stand.
enum class FuseWriteMode : std::uint8_t { kChipMode, kBytes, kEachByte, kEachByteSkipBlank, kEachDword };

// One append: bytes that go to the fuse under one note.
class FuseAppend {
 public:
  FuseAppend(QmIoRequest* io, PgAdapter* adapter);
  FuseAppend(const FuseAppend&) = delete;
  FuseAppend& operator=(const FuseAppend&) = delete;

  // Whether a note of the greatest size can be put now (WriteNote::Check):
  // before a job that spends a NODEID writes, and before an older record is
  // zeroed for a new one.
  PG_Status Check() const;
  // Before the first byte of `len` bytes at `at` (a copy is kept: what is
  // written is what is noted): the switch verdict, the note on disk, then the
  // NODEID step (`nodeId`: the NODEID the bytes hand out, spent; nullptr: the
  // image's NODEID before and after). 0, or the code that ends the job with no
  // byte of the append written.
  PG_Status Begin(std::uint32_t at, const std::uint8_t* bytes, std::uint32_t len, const std::uint8_t* nodeId);
  // Takes up this board's own append that `found` (its note, read on this
  // board) shows cut off after its first `cut` bytes (cut > 0: the board holds
  // them, so the note is this board's): the switch verdict, then the rest of
  // its bytes may be written. Its NODEID met the station's ledger when its
  // note was put, before its first byte: it is this board's, and no other
  // board's, and is not refused as handed out. The note goes once the last
  // byte is written.
  PG_Status Resume(const CutNote& found, std::uint32_t cut);
  // Closes this board's own append that `found` (its note, read on this
  // board) shows whole on the fuse, its note's removal cut off: nothing is
  // left to write, the note goes.
  void Close(const CutNote& found);
  // The append's bytes [from, from + count) (inside the append begun), in
  // `mode`; *written counts the bytes before the failing unit. The note goes
  // once the append's last byte is written; a run cut off in between leaves
  // it for the next run.
  PG_Status Write(std::uint32_t from, std::uint32_t count, FuseWriteMode mode, std::uint32_t* written);
  // The whole append begun, in `mode`.
  PG_Status WriteAll(FuseWriteMode mode, std::uint32_t* written) { return Write(at_, len_, mode, written); }

 private:
  QmIoRequest* io_;
  PgAdapter* adapter_;
  WriteNote note_;
  std::uint32_t at_ = 0;
  std::uint32_t len_ = 0;
  std::uint32_t done_ = 0;  // bytes of the append written from its start on
  std::vector<std::uint8_t> bytes_;
  CutNote resumed_;  // the note of the append taken up, if any
  bool open_ = false;
};

// The NODEID the fuse (`image`, the whole image) loads once the write of
// `note` is whole, into `id`: true when it is one (not all 0x00 or 0xFF) that
// the station's ledger holds, which the cut run let through for its board.
bool NotedNodeIdHandedOut(const QmIoRequest* io, const std::uint8_t* image, const CutNote& note, std::uint8_t id[6]);

// After the station's rule refused `id` as handed out: where the station's
// ledger holds it and a note of this board's shows a write that hands it out
// of which the fuse holds no byte (a write cut off after the ledger took its
// NODEID and before its first byte; or a write whose bytes all went to
// another board of the same earlier bytes, its note's removal cut off), the
// refusal says so and what finishes the board. The NODEID is not taken as
// this board's: nothing on the board tells it from another one.
void SayNodeIdSpentByACutWrite(QmIoRequest* io, PgAdapter* adapter, const std::uint8_t id[6]);

// Whether the job's EEPROM type switch is unread, contradicted or left
// unconfirmed by a part that kept no measuring word: no fuse byte may be
// written.
bool FuseSwitchOpen(const QmIoRequest* io);
// 0 while the job's EEPROM type switch lets the fuse be written, else 103
// with the door's line.
PG_Status FuseSwitchVerdict(QmIoRequest* io, PgAdapter* adapter);

// One run of invalid commands: the bytes [at, at + count) of a record (or of
// a patch, a cut write, unknown content) turned into 0x00 unit by unit. The
// door judges the run as one write, before its first unit: the switch
// verdict, then the NODEID the image loads before the run against the one it
// loads with the whole run zero. The units in between leave the record cut
// short, its remaining bytes read as other headers for that moment, and such
// a header may cover the records behind it (a NODEID record among them) or
// make up one: what the image loads in between is no NODEID of the run's.
class FuseZeroRun {
 public:
  FuseZeroRun(QmIoRequest* io, PgAdapter* adapter) : io_(io), adapter_(adapter) {}
  // 0, or the code that ends the job with no unit of the run written.
  PG_Status Begin(std::uint32_t at, std::uint32_t count);
  // 0x00 over the byte at `position`, inside the run begun (else 255).
  PG_Status Byte(std::uint16_t position);
  // 0 over the dword at `position` (a multiple of 4), inside the run begun
  // (else 255); on dual-block chips its block-1 copy, which is what
  // invalidates it.
  PG_Status Dword(std::uint16_t position);

 private:
  bool Inside(std::uint32_t position, std::uint32_t len) const;
  QmIoRequest* io_;
  PgAdapter* adapter_;
  std::uint32_t at_ = 0;
  std::uint32_t count_ = 0;
  bool open_ = false;
};

// A run of one unit: 0x00 over the byte at `position`.
PG_Status FuseZeroByte(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position);
// A run of one unit: 0 over the dword at `position` (a multiple of 4); on
// dual-block chips its block-1 copy, which is what invalidates it.
PG_Status FuseZeroDword(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position);
// A bookkeeping byte or dword outside the chain areas: refused (255) inside
// one.
PG_Status FuseMarkByte(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position, std::uint8_t value);
PG_Status FuseMarkDword(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position, std::uint32_t value);
// A key dword of the hidden key bank (efuse/key_region.h), on dual-block chips
// with its block-1 copy: a mark at a position outside the chain areas,
// refused (255) inside one whatever its value.
PG_Status FuseMarkHiddenDword(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position, std::uint32_t value);

}  // namespace otp
