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
// A note names the board by what the board carries, not by where it sits:
// the chip code, the chip's serial text where it is the chip's own (a text no
// SN record and no live SN write of this tool reach, live_sn.h), and the
// medium's bytes before the write
// (every chain area from its start up to the write's offset: the board's
// earlier records, its MAC among them). Those bytes are what the next run
// reads back below the write, whatever the write left of itself, so the board
// finds its note wherever it is plugged, in whichever order; a board with
// other content finds none and takes no other board's note as evidence. The
// note file is "otptool.cut." and 16 hex digits (a hash of that identity, the
// offset and the bytes to come) in the current folder, the tool's folder,
// beside its log: a board's write never replaces another board's note. It is
// written once, as a new file of its own name, flushed with its folder before
// the write's first byte; a note cut off while it was written stands for a
// write that never began, and its check sum refuses it.
//
// Two boards that carry the same bytes before a write (two blank boards of one
// CFG, both given the same records before the NODEID's) share the identity at
// that offset. A note of the same bytes is the same evidence for either and
// stays; a note of other bytes (the other board's NODEID, or this board's own
// of a write that never reached its medium) stays too, since a note is
// evidence only where its own bytes stand cut off on the medium. The one note
// a write removes is one that would take this write's whole record as cut
// off: the noted bytes' beginning with 0xFF after it (docs/station.md, "After
// a removal, a kill or a power loss").
//
// A note's name begins with a key of the identity, the bytes before the
// write and the offset, so a board finds its notes by their names without
// reading any other board's.
//
// Notes of boards that never come back stay behind, harmlessly: a note is
// evidence only for the exact bytes it names. Notes of the earlier layouts
// ("QMCUT1", "QMCUT2", which named the board by its place) are not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/run_record.h"

namespace otp {

// kEepromMap: a map loaded into the EEPROM, noted as one write of the words
// it overwrites: its bytes are the words' bytes before the write and then
// the map's (eeprom_write.h). Its notes are no chain append's.
enum class NoteMedium : std::uint8_t { kEfuse = 1, kEeprom = 2, kEepromMap = 3 };

// At most this many bytes are noted for one write (a map file loaded is the
// longest append: up to the whole fuse).
inline constexpr std::size_t kCutNoteMaxBytes = kEfuseImageSize;

// What one note says, and the file it was read from.
struct CutNote {
  std::uint32_t offset = 0;
  std::vector<std::uint8_t> bytes;
  std::string file;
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

// The notes of the adapter's board for a medium.
// The tool holds its folder from here on (startup's lock: one tool at a
// time): the notes in it are listed once and then kept by this process's own
// puts and drops, so a job pays for the notes of boards that never came back
// once, not at every append. Called again, the folder is listed anew.
void HoldNotesFolder();

class WriteNote {
 public:
  WriteNote(const QmIoRequest* io, const PgAdapter* adapter, NoteMedium medium);
  // Before the first byte of a write of `length` bytes at `offset` to
  // `medium` (the whole image as the medium holds it before the write): the
  // note is on disk. False when it could not be written: then no byte of the
  // write may reach the medium.
  bool Put(std::span<const std::uint8_t> medium, std::uint32_t offset, const std::uint8_t* bytes,
           std::size_t length) const;
  // Put, as every append to a medium begins: 0, or 7 (E_PG_FILE_OPEN_ERROR)
  // after "open file %s Failed" and "#%d Write note can not be written,
  // nothing more is written !!!" (colour 4), and then no byte of the append
  // may reach the medium.
  PG_Status Begin(QmIoRequest* io, const PgAdapter* adapter, std::span<const std::uint8_t> medium,
                  std::uint32_t offset, const std::uint8_t* bytes, std::size_t length) const;
  // Before a job that spends a NODEID writes anything, and before an older
  // record is zeroed for a new one: whether a note of the greatest size can
  // be put now (the folder, the disk, the file-size limit), written and
  // flushed beside the notes and removed again, every note left as it is. 0,
  // or 7 with Begin's lines.
  PG_Status Check(QmIoRequest* io, const PgAdapter* adapter) const;
  // After the last byte of the write last put, or after its bytes were
  // invalidated: its note goes, unless Put found it already there (then it
  // stays, as it was).
  void Drop() const;
  // A note that Read found, once what it showed is settled.
  void Drop(const CutNote& found) const;
  // The whole notes left behind of this board and medium: of its chip and
  // serial text, whose bytes before the write `medium` (the image as read)
  // still holds. Most often none or one.
  std::vector<CutNote> Read(std::span<const std::uint8_t> medium) const;
  // The file a write of `bytes` at `offset` to `medium` is noted in.
  std::string FileNameAt(std::span<const std::uint8_t> medium, std::uint32_t offset,
                         std::span<const std::uint8_t> bytes) const;

 private:
  // A whole note of this chip, serial text and medium in `file`, with the
  // bytes before its write.
  bool Parse(const std::string& file, CutNote& note, std::string& before) const;
  // The hash of the chip, serial text and medium that every place key begins with.
  std::uint32_t PlaceHead() const;
  // The place key of a write at `offset`: a hash of the identity, the bytes
  // before the write and the offset, the first 8 hex digits of the note's name.
  std::uint32_t PlaceKeyAt(std::span<const std::uint8_t> medium, std::uint32_t offset) const;
  // The place keys of every offset of `medium`, sorted.
  std::vector<std::uint32_t> PlaceKeys(std::span<const std::uint8_t> medium) const;
  // The chain areas' bytes that name the board for a write at `offset`.
  void BytesBefore(std::span<const std::uint8_t> medium, std::uint32_t offset, std::string& out) const;

  std::uint32_t chip_;
  std::uint8_t serial_[12];  // the chip's own serial text, else zeros
  NoteMedium medium_;
  struct Area {
    std::uint32_t start, end;
  };
  Area areas_[2];  // ascending; an empty one has start == end
  mutable std::string put_;  // the file of the write last put
};

// True when `record` (a complete record of `image`, the medium as read), with
// nothing programmed behind it, was cut off by this tool's write on the
// adapter's board, by the note it left (*found).
bool RecordCutByThisTool(const QmIoRequest* io, const PgAdapter* adapter, NoteMedium medium,
                         std::span<const std::uint8_t> image, const OtpRecord& record, CutNote* found);

}  // namespace otp
