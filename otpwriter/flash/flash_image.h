// What the flash image writers share: their image files (opened read-only,
// by name or by name with an ending added), their buffers, the pieces in
// which an image goes to the flash, the read-back of a piece, the blank check
// of the flash after an image, and the retry count of the adapter's job.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "otpwriter/core/run_record.h"
#include "platform/textfile.h"

namespace otp {

using ImageBuffer = std::unique_ptr<std::uint8_t[]>;
// nullptr when the memory is not there.
ImageBuffer AllocateImageBuffer(std::size_t size);

// The 8-bit form of a file name field of `capacity` code units.
std::string NarrowFileName(const char16_t* field, std::size_t capacity = kMaxPath);
// Opens `name`, else `name` + `ending`; *lastTried is the last name tried.
bool OpenImageFile(const std::string& name, const char* ending, plat::ReadOnlyFile& file, std::string* lastTried);

// The unit of flash a piece of an image is written and read back in.
enum class FlashUnit { kBlock, kSector, kPage };
struct ImagePiece {
  FlashUnit unit;
  std::uint32_t address;  // flash address of the piece's first byte
  std::uint32_t length;
  bool fullPageOfPartialSector;  // the writers' retry messages read "Fail!!!" for these
};
// The number the writers' messages give a piece: block, absolute sector, or
// absolute page.
std::uint32_t PieceNumber(const ImagePiece& p);

// What one piece came to: a code that ends the operation, or a read-back
// that differed.
struct PieceOutcome {
  PG_Status code = E_PG_SUCCESS;
  bool differed = false;
  bool fullPageOfPartialSector = false;
};

// Walks the image bytes [from, to) as the image writers write them, `from` on
// a boundary of `unitSize` (a block or a sector): whole units; a short unit
// at flash address 0 (an image shorter than one unit) whole; any other short
// unit (the tail) by its full sectors, then its last partial sector by pages,
// the last page with what remains. `step` gets every piece and the walk stops
// at the first outcome that is not plain success; `unitDone(k)` follows the
// k-th unit (from 1).
template <typename Step, typename UnitDone>
PieceOutcome WalkImagePieces(std::uint32_t from, std::uint32_t to, std::uint32_t unitSize, Step step,
                             UnitDone unitDone) {
  const FlashUnit unit = unitSize == kFlashBlockSize ? FlashUnit::kBlock : FlashUnit::kSector;
  std::uint32_t k = 0;
  for (std::uint32_t at = from; at < to; at += unitSize) {
    const std::uint32_t length = to - at < unitSize ? to - at : unitSize;
    PieceOutcome out;
    if (length == unitSize || at == 0) {
      out = step(ImagePiece{unit, at, length, false});
    } else {
      const std::uint32_t sectors = length / kFlashSectorSize;
      for (std::uint32_t j = 0; j < sectors && out.code == E_PG_SUCCESS && !out.differed; ++j)
        out = step(ImagePiece{FlashUnit::kSector, at + j * kFlashSectorSize, kFlashSectorSize, false});
      const std::uint32_t partial = at + sectors * kFlashSectorSize;
      const std::uint32_t rest = length % kFlashSectorSize;
      for (std::uint32_t p = 0; p * kFlashPageSize < rest && out.code == E_PG_SUCCESS && !out.differed; ++p) {
        const std::uint32_t n = rest - p * kFlashPageSize < kFlashPageSize ? rest - p * kFlashPageSize : kFlashPageSize;
        out = step(ImagePiece{FlashUnit::kPage, partial + p * kFlashPageSize, n, n == kFlashPageSize});
      }
    }
    if (out.code != E_PG_SUCCESS || out.differed) return out;
    unitDone(++k);
  }
  return {};
}

// The bytes an image puts at a flash address. Read() is false when the file
// read failed.
class ImageSource {
 public:
  virtual bool Read(std::uint32_t address, std::uint8_t* dest, std::uint32_t length) const = 0;

 protected:
  ~ImageSource() = default;
};

// The texts of a failed file read, by the piece's unit.
struct FileReadLines {
  const char* block;
  const char* sector;
  const char* page;  // with the count of pages up to the end of the piece's data
};
extern const FileReadLines kFileReadLines;  // "... Failed, file Block = %d"
// The texts of a read-back or compare that differed, by the piece's unit.
struct VerifyLines {
  const char* block;
  const char* sector;
  const char* page;
};
extern const VerifyLines kIsoVerifyLines;  // "#%d Verify Iso download data, block = %d, result = %d\n"

// The piece's image bytes into `data`: 0, or 7 with its line.
PG_Status ReadPieceFromImage(QmIoRequest* io, PgAdapter* adapter, const ImageSource& image, const ImagePiece& p,
                             const FileReadLines& lines, std::uint8_t* data);
// The verify line of a piece that differed and "Flash verify Failed", red or not.
void PieceDiffered(QmIoRequest* io, PgAdapter* adapter, const ImagePiece& p, const VerifyLines& lines, bool red);
// The piece read from the image and from the flash and compared: 0, 7, or 40
// with the red lines.
PG_Status ComparePieceWithFlash(QmIoRequest* io, PgAdapter* adapter, const ImageSource& image, const ImagePiece& p,
                                const FileReadLines& lines, std::uint8_t* data, std::uint8_t* back);

// The usable flash in bytes, in the run's unit (blocks or sectors).
std::uint64_t UsableFlashBytes(const QmIoRequest* io);

// Reads the piece's bytes from the flash; 0 or the read's code.
PG_Status ReadImagePiece(QmIoRequest* io, PgAdapter* adapter, const ImagePiece& p, std::uint8_t* dest);
// Writes the piece (no erase; a page with FlashPageFlush set). The write's own
// result is not used, the read-back decides; except that a part left busy
// (its wait ran out) ends the job with 34: a part that never finished takes
// no read-back, and its busy text is the job's last word.
PG_Status WriteImagePiece(QmIoRequest* io, PgAdapter* adapter, const ImagePiece& p, const std::uint8_t* data);

// 34 when a wait on the part ran out during the job (the part left busy), else 0.
PG_Status PartLeftBusy(const QmIoRequest* io);

// The check that the usable flash after an image ending at `end` reads 0xFF:
// the rest of the page and of the sector where the image ends, page by page,
// the rest of its block (or sector) sector by sector, then every later unit
// up to `lastUnit` (blocks with `blocks`, else sectors). `laterLine` is the
// line of a later unit after an image that ends inside a unit; a later unit
// after an image that ends on a unit boundary has the "remainding space" line
// of its unit. 0 or 40 with the lines printed. `buffer` holds one unit.
PG_Status CheckFlashBlankAfter(QmIoRequest* io, PgAdapter* adapter, std::uint32_t end, bool blocks,
                               std::uint32_t lastUnit, const char* laterLine, std::uint8_t* buffer);

// The wording of an image writer's retry messages (each with "#%d").
struct RetryWording {
  const char* exceeded;
  const char* notRetry;
  const char* again;  // with the count
};
extern const RetryWording kPgFlashFailedWording;  // "#%d PG Flash Failed !!! ..."
extern const RetryWording kPgFlashFailWording;    // "#%d PG Flash Fail!!! ..." (full pages of a partial sector)
// One more failed read-back in the adapter's job (FlashRetryCount, shared by
// every image writer of the job): 34 once it is above 3, or at once when the
// transport found the adapter gone and `stopWhenFatal`; else the console
// line of the new attempt and 0.
PG_Status CountFlashRetry(QmIoRequest* io, PgAdapter* adapter, const RetryWording& words, bool stopWhenFatal);

}  // namespace otp
