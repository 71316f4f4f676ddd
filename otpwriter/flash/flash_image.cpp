/*
 * Moves pieces of an image between the image file, memory and the flash, and turns failures into
 * the codes and messages the image writers share. A writer walks the image in pieces and passes
 * them to the read, write and compare functions here, which split a flat flash address into the
 * numbers the flash operations take. A failed file read or a part left busy ends the job through
 * its code, while a failed write shows up when the piece is read back. Differences are counted in
 * one retry counter kept in the job's state, so attempts add up across operations.
 */
#include "otpwriter/flash/flash_image.h"

#include <cstring>
#include <new>

#include "otpwriter/chip/devctl_util.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/flash/flash_ops.h"
#include "platform/utf16.h"

namespace otp {
namespace {

using devctl::Nic;

constexpr std::uint32_t kRetryLimit = 3;

// The flash operations take numbers relative to the enclosing unit, the messages take absolute
// ones. Address 70,000 is in block 1; its remainder 4,464 divided by 4,096 gives sector 1 of that
// block, while PieceNumber calls the same place sector 17.
std::uint32_t BlockOf(std::uint32_t address) { return address / kFlashBlockSize; }
std::uint32_t SectorOf(std::uint32_t address) { return address % kFlashBlockSize / kFlashSectorSize; }
std::uint32_t PageOf(std::uint32_t address) { return address % kFlashSectorSize / kFlashPageSize; }

// The range is half open, and an empty range counts as blank. Erased flash reads 0xFF.
bool Blank(const std::uint8_t* bytes, std::uint32_t from, std::uint32_t to) {
  for (std::uint32_t i = from; i < to; ++i)
    if (bytes[i] != 0xFF) return false;
  return true;
}

}  // namespace

const RetryWording kPgFlashFailedWording = {"#%d PG Flash Failed !!! retry times exceed\n",
                                            "#%d PG Flash Failed !!! Not retry \n",
                                            "#%d PG Flash Failed !!! retry %d-times start...\n"};
const RetryWording kPgFlashFailWording = {"#%d PG Flash Fail!!! retry times exceed\n",
                                          "#%d PG Flash Failed !!! Not retry \n",
                                          "#%d PG Flash Fail!!! retry %d-times start...\n"};

// The bytes are left uninitialised, so a caller fills the buffer before it reads from it.
ImageBuffer AllocateImageBuffer(std::size_t size) { return ImageBuffer(new (std::nothrow) std::uint8_t[size]); }

std::string NarrowFileName(const char16_t* field, std::size_t capacity) {
  return plat::Utf16ToUtf8(std::u16string_view(field, plat::U16Length(field, capacity)));
}

const FileReadLines kFileReadLines = {"#%d Read datas From file ---- Failed, file Block = %d\n",
                                      "#%d Read datas From file ---- Failed, file Sector = %d\n",
                                      "#%d Read datas From file ---- Failed, file Page = %d\n"};
const VerifyLines kIsoVerifyLines = {"#%d Verify Iso download data, block = %d, result = %d\n",
                                     "#%d Verify Iso download data, sector = %d, result = %d\n",
                                     "#%d Verify Iso download data, page = %d, result = %d\n"};

PG_Status ReadPieceFromImage(QmIoRequest* io, PgAdapter* a, const ImageSource& image, const ImagePiece& p,
                             const FileReadLines& lines, std::uint8_t* data) {
  // The piece's address is used as the image offset: an ImageSource maps flash addresses to its
  // own file offsets.
  if (image.Read(p.address, data, p.length)) return E_PG_SUCCESS;
  switch (p.unit) {
    case FlashUnit::kBlock: Say(io, kMsgNormal, lines.block, Nic(a), static_cast<int>(PieceNumber(p))); break;
    case FlashUnit::kSector: Say(io, kMsgNormal, lines.sector, Nic(a), static_cast<int>(PieceNumber(p))); break;
    case FlashUnit::kPage:
      // Rounds the end of the piece up to whole pages, so the first page of the flash is reported
      // as 1 here, where PieceNumber would give 0.
      Say(io, kMsgNormal, lines.page, Nic(a), static_cast<int>((p.address + p.length + kFlashPageSize - 1) / kFlashPageSize));
      break;
  }
  return E_PG_FILE_OPEN_ERROR;
}

void PieceDiffered(QmIoRequest* io, PgAdapter* a, const ImagePiece& p, const VerifyLines& lines, bool red) {
  const char* line = p.unit == FlashUnit::kBlock ? lines.block : p.unit == FlashUnit::kSector ? lines.sector : lines.page;
  const std::uint16_t color = red ? kColorError : kColorNormal;
  SayColored(io, kMsgNormal, color, line, Nic(a), static_cast<int>(PieceNumber(p)), 0);
  SayColored(io, kMsgNormal, color, "#%d Flash verify Failed !!!\n", Nic(a));
}

PG_Status ComparePieceWithFlash(QmIoRequest* io, PgAdapter* a, const ImageSource& image, const ImagePiece& p,
                                const FileReadLines& lines, std::uint8_t* data, std::uint8_t* back) {
  // The test inside the condition relies on E_PG_SUCCESS being 0; any other code leaves at once,
  // before the flash is read.
  if (PG_Status s = ReadPieceFromImage(io, a, image, p, lines, data)) return s;
  // A flash read that fails is treated like differing bytes: its own code is dropped and the
  // caller gets the verify error.
  if (ReadImagePiece(io, a, p, back) == E_PG_SUCCESS && std::memcmp(data, back, p.length) == 0) return E_PG_SUCCESS;
  PieceDiffered(io, a, p, kIsoVerifyLines, true);
  return E_PG_FLASH_VERIFY_ERROR;
}

std::uint64_t UsableFlashBytes(const QmIoRequest* io) {
  const FlashJobState& f = io->Flash;
  // First and last are both inside the usable range, hence the + 1: blocks 0 to 15 give 16 *
  // 65,536 = 1,048,576 bytes. The product is formed in 64 bits because 65,536 blocks would already
  // overflow 32.
  return io->FlashBlockUnit ? std::uint64_t{f.FlashLastBlock - f.FlashFirstBlock + 1} * kFlashBlockSize
                            : std::uint64_t{f.FlashLastSector - f.FlashFirstSector + 1} * kFlashSectorSize;
}

bool OpenImageFile(const std::string& name, const char* ending, plat::ReadOnlyFile& file, std::string* lastTried) {
  *lastTried = name;
  // An empty name skips the first attempt, so the ending alone is then tried as the file name.
  if (!name.empty() && file.Open(name)) return true;
  *lastTried = name + ending;
  return file.Open(*lastTried);
}

std::uint32_t PieceNumber(const ImagePiece& p) {
  switch (p.unit) {
    case FlashUnit::kBlock: return p.address / kFlashBlockSize;
    case FlashUnit::kSector: return p.address / kFlashSectorSize;
    case FlashUnit::kPage: break;
  }
  return p.address / kFlashPageSize;
}

PG_Status ReadImagePiece(QmIoRequest* io, PgAdapter* a, const ImagePiece& p, std::uint8_t* dest) {
  const std::uint32_t block = BlockOf(p.address);
  switch (p.unit) {
    case FlashUnit::kBlock: return FlashReadBlock(io, a, block, dest, p.length);
    // The sector read is given no length. A piece shorter than a sector, such as a tiny image at
    // address 0, still needs a destination with room for the whole sector.
    case FlashUnit::kSector: return FlashReadSector(io, a, block, SectorOf(p.address), dest);
    case FlashUnit::kPage: break;
  }
  return FlashReadPage(io, a, block, SectorOf(p.address), PageOf(p.address), dest, p.length);
}

PG_Status PartLeftBusy(const QmIoRequest* io) {
  return io->Flash.FlashPartHung ? E_PG_FLASH_PROGRAM_FAILED : E_PG_SUCCESS;
}

PG_Status WriteImagePiece(QmIoRequest* io, PgAdapter* a, const ImagePiece& p, const std::uint8_t* data) {
  const std::uint32_t block = BlockOf(p.address);
  switch (p.unit) {
    case FlashUnit::kBlock:
      FlashWriteBlock(io, a, 0, block, data, p.length);
      break;
    case FlashUnit::kSector:
      FlashWriteSector(io, a, 0, block, SectorOf(p.address), data, p.length);
      break;
    case FlashUnit::kPage:
      io->Flash.FlashPageFlush = 1;
      FlashWritePage(io, a, block, SectorOf(p.address), PageOf(p.address), data, p.length);
      break;
  }
  return PartLeftBusy(io);
}

// Works outward from `end` in growing steps: pages to the next sector boundary, sectors to the
// next unit boundary, then whole units. With blocks and an end of 70,000 it checks pages up to
// 73,728, sectors 18 to 31, and then goes on from block 2. The first failed read or byte other
// than 0xFF stops it.
PG_Status CheckFlashBlankAfter(QmIoRequest* io, PgAdapter* a, std::uint32_t end, bool blocks, std::uint32_t lastUnit,
                               const char* laterLine, std::uint8_t* buffer) {
  const std::uint32_t unit = blocks ? kFlashBlockSize : kFlashSectorSize;
  const auto failed = [&](const char* line, std::uint32_t number) {
    SayColored(io, kMsgNormal, kColorError, line, Nic(a), static_cast<int>(number), 0);
    SayColored(io, kMsgNormal, kColorError, "#%d Flash verify Failed !!!\n", Nic(a));
    return E_PG_FLASH_VERIFY_ERROR;
  };
  std::uint32_t next = end / unit;  // the first unit checked whole
  const char* unitLine = blocks ? "#%d Verify remainding space, block = %d, result = %d\n"
                                : "#%d Verify remainding space, sector = %d, result = %d\n";
  if (end % unit != 0) {
    // The end of the unit that the image ends in. When the unit is a sector, the page loop already
    // arrives here and the sector loop does not run.
    const std::uint32_t unitEnd = end - end % unit + unit;
    std::uint32_t at = end;
    // The rest of the sector where the image ends, page by page (the first
    // page from the image's last byte on).
    while (at % kFlashSectorSize != 0) {
      // The page is read from its own start, because `at` may lie in its middle on the first pass.
      const ImagePiece page{FlashUnit::kPage, at - at % kFlashPageSize, kFlashPageSize, false};
      // Image bytes ahead of `at` share this page and are not blank, so the test starts behind
      // them.
      if (ReadImagePiece(io, a, page, buffer) != E_PG_SUCCESS || !Blank(buffer, at % kFlashPageSize, kFlashPageSize))
        return failed("#%d Verify remainding space, page = %d, result = %d\n", PieceNumber(page));
      // From here on `at` is page aligned, and later pages are tested from their first byte.
      at = page.address + kFlashPageSize;
    }
    // The rest of the block, sector by sector.
    for (; at < unitEnd; at += kFlashSectorSize) {
      const ImagePiece sector{FlashUnit::kSector, at, kFlashSectorSize, false};
      if (ReadImagePiece(io, a, sector, buffer) != E_PG_SUCCESS || !Blank(buffer, 0, kFlashSectorSize))
        return failed("#%d Verify remainding space, sector = %d, result = %d\n", PieceNumber(sector));
    }
    // The unit in which the image ends has just been checked in parts, so whole units start with
    // the one after it.
    next = end / unit + 1;
    unitLine = laterLine;
  }
  // When the image reaches into the last usable unit, `next` is already above `lastUnit` and
  // nothing is left to read.
  for (std::uint32_t n = next; n <= lastUnit; ++n) {
    const ImagePiece whole{blocks ? FlashUnit::kBlock : FlashUnit::kSector, n * unit, unit, false};
    if (ReadImagePiece(io, a, whole, buffer) != E_PG_SUCCESS || !Blank(buffer, 0, unit)) return failed(unitLine, n);
    FlashProgress(io, n + 1, lastUnit + 1);
  }
  return E_PG_SUCCESS;
}

PG_Status CountFlashRetry(QmIoRequest* io, PgAdapter* a, const RetryWording& words, bool stopWhenFatal) {
  // Counted before the test, so failures 1 to 3 allow another attempt and the fourth ends the job.
  // The counter is not reset here, which makes the limit hold for the job and not for one call.
  const std::uint32_t count = ++io->Flash.FlashRetryCount;
  if (count > kRetryLimit) {
    SayColored(io, kMsgNormal, kColorError, words.exceeded, Nic(a));
    return E_PG_FLASH_PROGRAM_FAILED;
  }
  if (stopWhenFatal && (io->Flash.FlashFatal || io->Flash.FlashPartHung)) {
    SayColored(io, kMsgNormal, kColorError, words.notRetry, Nic(a));
    return E_PG_FLASH_PROGRAM_FAILED;
  }
  PrintMsg(io, kMsgNormal, words.again, Nic(a), static_cast<int>(count));
  return E_PG_SUCCESS;
}

}  // namespace otp
