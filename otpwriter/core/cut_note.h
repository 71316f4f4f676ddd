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
// One note per chip and medium (a chip has one write in flight at a time);
// notes of chips that never come back stay behind, harmlessly: a note is
// evidence only for the exact bytes it names. The note file is
// "otptool.cut.XXXXXXXX" (a hash of the chip's identity and the medium) in the
// current folder, the tool's folder, beside its log.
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
  // written (the write goes on: the note is a help for a later run, and the
  // job's own checks still hold).
  bool Put(std::uint32_t offset, const std::uint8_t* bytes, std::size_t length) const;
  // After the last byte, or after the bytes were invalidated.
  void Drop() const;
  // The note left behind, if any (false: none, or not a whole note).
  bool Read(CutNote& note) const;
  const std::string& FileName() const { return file_; }

 private:
  std::string file_;
  std::uint32_t chip_;
  std::uint8_t identity_[12];
  NoteMedium medium_;
};

// True when `record` (a complete record of `image`, the medium as read), with
// nothing programmed behind it, was cut off by this tool's write on the
// adapter's chip, by the note it left.
bool RecordCutByThisTool(const QmIoRequest* io, const PgAdapter* adapter, NoteMedium medium,
                         std::span<const std::uint8_t> image, const OtpRecord& record);

}  // namespace otp
