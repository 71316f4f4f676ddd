// The write-ahead note of a chain append: the evidence that a record the
// chip holds was cut off by this tool while it wrote it.
//
// A record's bytes cannot tell a torn record from a legal one: any register
// may hold any value, 0xFF.. included, and records also come from external
// patches, map files or other versions of the tool. So before the tool
// appends bytes to a chain of the eFuse or the EEPROM it puts a short note in
// its folder (the chip's identity, the medium, the offset and the bytes to
// come), flushed to disk, and removes it once the bytes are all written. A
// kill, a power loss or a removal in between leaves the note; the next run
// that finds on the same chip, at that offset, the first bytes of the note
// and nothing but unprogrammed bytes (0xFF) where the rest should be knows
// that it cut the record there. Without such a note a record stands as
// written.
//
// One note per board and medium (a board has one write in flight at a time).
// A board is told apart by its chip code, the chip's serial text (empty on
// many chips) and its place on the host: the USB hub and port, or the PCIe
// I/O base, where the host gives none its number in the run. The place is
// what a board keeps when it is plugged again into its fixture and the job is
// run again, and what tells apart two boards of one type in one run, so that
// one board's write never replaces or removes another board's note. A board
// plugged again elsewhere finds no note: its cut record stands as written.
// Notes of boards that never come back stay behind, harmlessly: a note is
// evidence only for the exact bytes it names. The note file is
// "otptool.cut.XXXXXXXX" (a hash of the board's identity and the medium) in
// the current folder, the tool's folder, beside its log; it is replaced in one
// step (a temporary file, flushed, renamed, the folder flushed), so a note
// that cannot be written leaves the one before it as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/run_record.h"

namespace otp {

enum class NoteMedium : std::uint8_t { kEfuse = 1, kEeprom = 2 };

// At most this many bytes are noted for one write (an external patch is the
// longest append: 512 bytes and its padding).
inline constexpr std::size_t kCutNoteMaxBytes = 1024;

// What one note says.
struct CutNote {
  std::uint32_t offset = 0;
  std::vector<std::uint8_t> bytes;
};

// Where a write of `bytes` at `at` stopped, when `medium` (the whole image)
// shows it cut off: the first `*cut` bytes as written, the rest still 0xFF
// where the write meant to program something. False for a write that is
// whole, never began, or that the medium contradicts (another byte there).
bool WriteCutAt(std::span<const std::uint8_t> medium, std::size_t at, std::span<const std::uint8_t> bytes,
                std::size_t* cut);

// Whether the complete record `record` of `medium` is one that the write of
// `note` cut off: it begins inside the write and the cut lies inside it.
bool RecordCutByWrite(std::span<const std::uint8_t> medium, const OtpRecord& record, const CutNote& note);

// What a cut-off write left of itself on a medium that is cleared by
// programming bytes to 0x00 (the eFuse): the bytes [from, to) still to zero,
// and the record of the write that the cut lies in. The whole write counts,
// however many records it holds: the bytes of it that reached the medium are
// zeroed (its records before the cut too, since on a dword-only fuse a record
// shares its dwords with the one before), through the end of the record the cut
// lies in, so the walk goes on behind them.
struct CutAppend {
  std::size_t from = 0;  // the first byte still to zero (a multiple of `unit` from the write's start)
  std::size_t to = 0;    // the end of the cut record, rounded up to `unit`
  OtpRecord record;      // the cut record, as the note's bytes give it (positions on the medium)
};

// Whether the write of `note` stands cut off on `medium` (the area it went
// to, up to the area's end): from the write's start, bytes already zeroed (a
// clearing of the cut write that was itself cut off), then the write's own
// next bytes, then unprogrammed bytes (0xFF) where the write meant to program
// something, to its end, and nothing programmed right behind it. `otpVer`
// reads the note's bytes as records; `unit` is what the medium is zeroed in (1,
// or 4 on a dword-only fuse, whose writes start on a dword). False for a write
// that is whole, never began, was zeroed whole, or that the medium
// contradicts (another byte anywhere in it).
bool FindCutAppend(std::span<const std::uint8_t> medium, const CutNote& note, std::uint8_t otpVer, std::size_t unit,
                   CutAppend* cut);

// The note of the adapter's chip for a medium.
class WriteNote {
 public:
  WriteNote(const QmIoRequest* io, const PgAdapter* adapter, NoteMedium medium);
  // Before the first byte: the note is on disk. False when it could not be
  // written: then no byte of the write may reach the medium.
  bool Put(std::uint32_t offset, const std::uint8_t* bytes, std::size_t length) const;
  // Put, as every append to a medium begins: 0, or 7 (E_PG_FILE_OPEN_ERROR)
  // after "open file %s Failed" and "#%d Write note can not be written,
  // nothing more is written !!!" (colour 4), and then no byte of the append
  // may reach the medium.
  PG_Status Begin(QmIoRequest* io, const PgAdapter* adapter, std::uint32_t offset, const std::uint8_t* bytes,
                  std::size_t length) const;
  // Before a job that spends a NODEID writes anything, and before an older
  // record is zeroed for a new one: whether a note of the greatest size can
  // be put now (the file's place, the folder, the disk), written and flushed
  // beside the note and removed again, any note there left as it is. 0, or 7
  // with Begin's lines.
  PG_Status Check(QmIoRequest* io, const PgAdapter* adapter) const;
  // After the last byte, or after the bytes were invalidated.
  void Drop() const;
  // The note left behind, if any (false: none, or not a whole note).
  bool Read(CutNote& note) const;
  const std::string& FileName() const { return file_; }

 private:
  std::string file_;
  std::uint32_t chip_;
  // The chip's serial text, the bus (1 PCIe, 2 USB, 0 none) low byte first
  // and the place (hub << 16 | port, the I/O base, or 0xFFFF0000 | number).
  std::uint8_t identity_[18];
  NoteMedium medium_;
};

// True when `record` (a complete record of `image`, the medium as read), with
// nothing programmed behind it, was cut off by this tool's write on the
// adapter's chip, by the note it left.
bool RecordCutByThisTool(const QmIoRequest* io, const PgAdapter* adapter, NoteMedium medium,
                         std::span<const std::uint8_t> image, const OtpRecord& record);

}  // namespace otp
