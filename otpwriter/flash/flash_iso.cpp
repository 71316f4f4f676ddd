/*
 * Writes an install-packet image to the flash, rewrites one sector or block of it, or verifies it.
 * The operations begin with StartIso, which opens the file, checks flash and chip, builds the
 * header sector in memory and allocates the two buffers; nothing after it may run unless it
 * succeeded. IsoImage then presents header and file as one run of bytes, and WalkImagePieces cuts
 * that run into pieces for a callback. The writers erase first, read back what they wrote, and on
 * a difference erase and start again while the job's retry counter allows it. The verify neither
 * erases nor retries.
 */
#include "otpwriter/flash/flash_iso.h"

#include <algorithm>
#include <cstring>

#include "otpwriter/chip/devctl_util.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/flash/flash_image.h"
#include "otpwriter/flash/flash_ops.h"

namespace otp {
namespace {

using devctl::Nic;

constexpr std::uint64_t kVolumeSizeAt = 32848;
constexpr std::uint64_t kSectorSizeAt = 32934;
constexpr std::uint32_t kHeaderSize = kFlashSectorSize;

// The install packet as it lies in the flash: the header sector, then the file.
struct IsoImage final : ImageSource {
  // Must be open before Length or Read are of use; StartIso does that.
  plat::ReadOnlyFile file;
  // Filled by StartIso. Read copies from here for addresses below kHeaderSize.
  std::uint8_t header[kHeaderSize];

  // A file of 100,000 bytes makes an image of 104,096. The sum is 64 bits wide, and callers narrow
  // it where they need 32-bit flash addresses.
  std::uint64_t Length() const { return file.Size() + kHeaderSize; }
  // A request may straddle the header's end. For block 0 (address 0, 65,536 bytes) the first 4,096
  // bytes come from the header and the other 61,440 from file offset 0; block 1 starts at file
  // offset 61,440.
  bool Read(std::uint32_t address, std::uint8_t* dest, std::uint32_t n) const override {
    std::uint64_t offset = address;
    if (offset < kHeaderSize) {
      const auto h = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, kHeaderSize - offset));
      std::memcpy(dest, header + offset, h);
      offset += h;
      dest += h;
      n -= h;
    }
    // A request that ended inside the header succeeds here without touching the file.
    return n == 0 || file.ReadAt(offset - kHeaderSize, dest, n);
  }
};

// The single-unit writers name a failed file read without "file".
constexpr FileReadLines kUnitLines = {"#%d Read datas From file ---- Failed, Block = %d\n",
                                      "#%d Read datas From file ---- Failed, Sector = %d\n",
                                      "#%d Read datas From file ---- Failed, Page = %d\n"};

struct Buffers {
  // Image bytes as read from the file, the source of the flash write.
  ImageBuffer data;
  // The same piece as read back from the flash, kept apart so that the two can be compared.
  ImageBuffer back;
};

// One piece written and read back; a difference prints its verify line.
PieceOutcome WriteAndCheck(QmIoRequest* io, PgAdapter* a, const IsoImage& image, const ImagePiece& p,
                           const FileReadLines& lines, Buffers& b) {
  // A code returned here or by the write ends the whole operation, because `differed` stays false
  // and the callers retry on a difference alone.
  if (PG_Status s = ReadPieceFromImage(io, a, image, p, lines, b.data.get())) return {s};
  if (PG_Status s = WriteImagePiece(io, a, p, b.data.get())) return {s};
  // A read-back that fails is handled as a difference, so it leads to a retry and not to an
  // immediate end.
  const bool equal =
      ReadImagePiece(io, a, p, b.back.get()) == E_PG_SUCCESS && std::memcmp(b.data.get(), b.back.get(), p.length) == 0;
  if (equal) return {};
  PieceDiffered(io, a, p, kIsoVerifyLines, false);
  // The code stays success on purpose: the difference travels in `differed`, with the flag that
  // selects the wording of the retry message.
  return {E_PG_SUCCESS, true, p.fullPageOfPartialSector};
}

// The start the four operations share: the file opened, the flash and the
// chip checked, the header sector built, the two buffers taken.
PG_Status StartIso(QmIoRequest* io, PgAdapter* a, bool verify, IsoImage& image, Buffers& b) {
  std::string tried;
  // This is the name as given; OpenImageFile tries it first and then with the ending added.
  const std::string name = NarrowFileName(io->FlashImageFile);
  if (!OpenImageFile(name, ".iso", image.file, &tried)) {
    SayColored(io, kMsgNormal, kColorError, "#%d Open file %s.iso Failed !!!\n", Nic(a), name.c_str());
    return E_PG_FILE_NOT_FOUND;
  }
  Say(io, kMsgNormal, "#%d FileSize = %dKBytes\n", Nic(a), static_cast<int>(image.file.Size() / 1024));
  if (!io->Flash.FlashPresent) {
    SayColored(io, kMsgNormal, kColorError, "#%d Flash does not exist !!!\n", Nic(a));
    return E_PG_FLASH_NOT_SUPPORT;
  }
  if (io->Caps.IsoRefused) {
    SayColored(io, kMsgNormal, kColorError,
               verify ? "#%d Not support verify driver ISO file from Flash !!!\n"
                      : "#%d Not support PG driver ISO file to Flash !!!\n",
               Nic(a));
    return E_PG_COMMAND_INVALID;
  }
  // Filled before the two reads, so that the 4,088 bytes behind them keep the value of erased
  // flash.
  std::memset(image.header, 0xFF, sizeof image.header);
  if (!image.file.ReadAt(kVolumeSizeAt, image.header, 4)) {
    Say(io, kMsgNormal, "#%d Read VolumeSize Failed\n", Nic(a));
    return E_PG_FILE_OPEN_ERROR;
  }
  if (!image.file.ReadAt(kSectorSizeAt, image.header + 4, 4)) {
    Say(io, kMsgNormal, "#%d Read SectorSize Failed\n", Nic(a));
    return E_PG_FILE_OPEN_ERROR;
  }
  // The whole-image write and the verify walk the image by this same unit, so one buffer takes
  // their largest piece.
  const std::size_t size = io->FlashBlockUnit ? kFlashBlockSize : kFlashSectorSize;
  b.data = AllocateImageBuffer(size);
  b.back = AllocateImageBuffer(size);
  if (!b.data || !b.back) {
    SayColored(io, kMsgNormal, kColorError, "#%d Allocate memory Failed\n", Nic(a));
    return E_PG_OUT_OF_MEMORY;
  }
  return E_PG_SUCCESS;
}

// The usable flash in the run's unit, printed; 38 when `bytes` do not fit.
PG_Status CheckUsableSize(QmIoRequest* io, PgAdapter* a, std::uint64_t bytes) {
  const std::uint64_t usable = UsableFlashBytes(io);
  DispNicFlashSize(io, a, static_cast<std::uint32_t>(usable));
  // An image that fills the usable flash exactly still fits.
  if (bytes <= usable) return E_PG_SUCCESS;
  SayColored(io, kMsgNormal, kColorError, "#%d The File is larger than your flash size !!!\n", Nic(a));
  return E_PG_FLASH_SIZE_MISMATCH;
}

// The unit comes from the run's setting and not from the image, and it sets the step of the
// whole-image walk as well as the buffer size.
std::uint32_t RunUnit(const QmIoRequest* io) { return io->FlashBlockUnit ? kFlashBlockSize : kFlashSectorSize; }

// The unit writers: one sector or block of the image rewritten.
struct UnitWriter {
  const char* name;
  const char* title;
  const char* eraseStart;
  const char* eraseFailed;
  const char* eraseDone;
  // Printed when the unit number lies past the end of the image.
  const char* beyondFile;
  const char* ok;
  const char* failed;
  // Also selects the erase call and the unit count that the number is checked against.
  std::uint32_t size;
  const RetryWording* pageWording;  // the wording for full pages of a partial sector
};
constexpr UnitWriter kSectorWriter = {"SPIFlashWriteSector",
                                      "#%d --- Write Flash Sector(%d) --- \n",
                                      "#%d Do Flash sector erase...\n",
                                      "#%d Flash sector erase is Failed !!!\n",
                                      "#%d Flash sector erase finished\n",
                                      "#%d The sector no. is larger than your file size !!!\n",
                                      "#%d  Flash Write sector OK !!!\n",
                                      "#%d  Write Flash sector ---- Failed !!! \n",
                                      kFlashSectorSize,
                                      &kPgFlashFailedWording};
constexpr UnitWriter kBlockWriter = {"SPIFlashWriteBlock",
                                     "#%d --- Write Flash Block(%d) --- \n",
                                     "#%d Do Flash block erase...\n",
                                     "#%d Flash block erase is Failed !!!\n",
                                     "#%d Flash block erase finished\n",
                                     "#%d The block no. is larger than your file size !!!\n",
                                     "#%d  Flash Write block OK !!!\n",
                                     "#%d  Write Flash block ---- Failed !!! \n",
                                     kFlashBlockSize,
                                     &kPgFlashFailWording};

// Whatever code the erase gave, the caller gets E_PG_FLASH_ERASE_FAIL, so the retry loop needs to
// know just one erase error.
PG_Status EraseUnit(QmIoRequest* io, PgAdapter* a, const UnitWriter& w, std::uint32_t number) {
  PrintMsg(io, kMsgNormal, w.eraseStart, Nic(a));
  const PG_Status s = w.size == kFlashBlockSize ? FlashEraseBlock(io, a, number) : FlashEraseSector(io, a, number);
  if (s == E_PG_SUCCESS) return s;
  SayColored(io, kMsgNormal, kColorError, w.eraseFailed, Nic(a));
  return E_PG_FLASH_ERASE_FAIL;
}

PG_Status WriteUnit(QmIoRequest* io, PgAdapter* a, const UnitWriter& w, std::uint32_t number) {
  Say(io, kMsgNormal, w.title, Nic(a), static_cast<int>(number));
  IsoImage image;
  Buffers b;
  PG_Status s = StartIso(io, a, false, image, b);
  const std::uint32_t count = w.size == kFlashBlockSize ? io->Flash.FlashBlockCount : io->Flash.FlashSectorCount;
  const std::uint64_t length = image.Length();
  // Number of the last unit the image touches. With 104,096 bytes that is 104,095 / 4,096 = sector
  // 25, or block 1.
  const std::uint64_t lastOfImage = (length - 1) / w.size;
  if (s == E_PG_SUCCESS && number >= count) {
    SayColored(io, kMsgNormal, kColorError, "#%d The File is larger than your flash size !!!\n", Nic(a));
    s = E_PG_FLASH_SIZE_MISMATCH;
  } else if (s == E_PG_SUCCESS && number > lastOfImage) {
    // Checked before the erase: a unit the image does not reach is left as it is.
    SayColored(io, kMsgNormal, kColorError, w.beyondFile, Nic(a));
    s = E_PG_FLASH_SIZE_MISMATCH;
  }
  // The first erase happens after all the checks; later ones are at the end of the loop, so each
  // pass starts on an erased unit.
  if (s == E_PG_SUCCESS) s = EraseUnit(io, a, w, number);
  while (s == E_PG_SUCCESS) {
    Say(io, kMsgNormal, w.eraseDone, Nic(a));
    // The number has been checked against the flash's unit count by now, so this is an address
    // inside the part.
    const std::uint32_t from = number * w.size;
    // The last unit is cut at the image's end. Sector 25 of a 104,096-byte image runs from 102,400
    // to 104,096, and the walk writes those 1,696 bytes by pages.
    const auto to = static_cast<std::uint32_t>(std::min<std::uint64_t>(from + std::uint64_t{w.size}, length));
    const PieceOutcome out = WalkImagePieces(
        from, to, w.size, [&](const ImagePiece& p) { return WriteAndCheck(io, a, image, p, kUnitLines, b); },
        [](std::uint32_t) {});
    // Reached on success as well as on an error that no retry can mend; `s` takes whichever it
    // was.
    if (out.code != E_PG_SUCCESS || !out.differed) {
      s = out.code;
      break;
    }
    // With false, the fatal and busy flags do not cut the retries short here; the shared count is
    // the limit.
    s = CountFlashRetry(io, a, out.fullPageOfPartialSector ? *w.pageWording : kPgFlashFailedWording, false);
    // Programming flash can clear bits but not set them, so the unit has to be erased again before
    // another attempt.
    if (s == E_PG_SUCCESS) s = EraseUnit(io, a, w, number);
  }
  if (s == E_PG_SUCCESS) SayColored(io, kMsgNormal, kColorSuccess, w.ok, Nic(a));
  else SayColored(io, kMsgNormal, kColorError, w.failed, Nic(a));
  return s;
}

}  // namespace

// One pass erases the chip and writes the image from address 0 to its end. A differing piece
// abandons the pass, and the next one begins again with the erase, so pieces already verified are
// written anew.
PG_Status SPIFlashWrite(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d SPIFlashWrite ====>\n", Nic(a));
  Say(io, kMsgNormal, "#%d --- Write Flash --- \n", Nic(a));
  IsoImage image;
  Buffers b;
  PG_Status s = StartIso(io, a, false, image, b);
  if (s == E_PG_SUCCESS) s = CheckUsableSize(io, a, image.Length());
  const std::uint32_t unit = RunUnit(io);
  const auto length = static_cast<std::uint32_t>(image.Length());
  // Rounded up, so a short last unit counts as one progress step: 104,096 bytes make 2 blocks or
  // 26 sectors.
  const std::uint32_t units = (length + unit - 1) / unit;
  while (s == E_PG_SUCCESS) {
    // Every attempt starts from an erased chip.
    PrintMsg(io, kMsgNormal, "#%d Do Flash erase...\n", Nic(a));
    if (FlashErase(io, a) != E_PG_SUCCESS) {
      SayColored(io, kMsgNormal, kColorError, "#%d Flash erase is Failed !!!\n", Nic(a));
      s = E_PG_FLASH_ERASE_FAIL;
      break;
    }
    Say(io, kMsgNormal, "#%d Flash erase finished\n", Nic(a));
    // Sets the progress back to zero for every attempt.
    FlashProgress(io, 0, units);
    const PieceOutcome out = WalkImagePieces(
        0, length, unit, [&](const ImagePiece& p) { return WriteAndCheck(io, a, image, p, kFileReadLines, b); },
        [&](std::uint32_t k) { FlashProgress(io, k, units); });
    if (out.code != E_PG_SUCCESS || !out.differed) {
      s = out.code;
      break;
    }
    // With true, a job whose fatal or busy flag is set gives up at once, before another chip erase
    // is begun.
    s = CountFlashRetry(io, a, out.fullPageOfPartialSector ? kPgFlashFailWording : kPgFlashFailedWording, true);
  }
  if (s == E_PG_SUCCESS) {
    FlashProgress(io, 1, 1);
    SayColored(io, kMsgNormal, kColorSuccess, "#%d  Flash Write OK !!! Download Iso----Succeed!\n", Nic(a));
  } else {
    SayColored(io, kMsgNormal, kColorError, "#%d  Write Flash ---- Failed !!! \n", Nic(a));
  }
  Say(io, kMsgTrace, "#%d <==== SPIFlashWrite\n", Nic(a));
  return s;
}

PG_Status SPIFlashWriteSector(QmIoRequest* io, PgAdapter* a, std::uint32_t sector) {
  Say(io, kMsgTrace, "#%d SPIFlashWriteSector ====>\n", Nic(a));
  const PG_Status s = WriteUnit(io, a, kSectorWriter, sector);
  // Console and log lines differ by one blank, so they are printed by two calls in place of one
  // Say.
  PrintMsg(io, kMsgTrace, "#%d<==== SPIFlashWriteSector\n", Nic(a));
  PrintMsgToLog(io, kMsgTrace, io->LogStream, "#%d <==== SPIFlashWriteSector\n", Nic(a));
  return s;
}

PG_Status SPIFlashWriteBlock(QmIoRequest* io, PgAdapter* a, std::uint32_t block) {
  Say(io, kMsgTrace, "#%d SPIFlashWriteBlock ====>\n", Nic(a));
  const PG_Status s = WriteUnit(io, a, kBlockWriter, block);
  Say(io, kMsgTrace, "#%d <==== SPIFlashWriteBlock\n", Nic(a));
  return s;
}

// Compares header and file with the flash piece by piece, then checks that the rest of the usable
// flash is blank. Both halves report progress against the same total, the number of the last
// usable unit plus one, so the bar runs on from one to the other.
PG_Status SPIFlashVerify(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d SPIFlashVerify ====>\n", Nic(a));
  Say(io, kMsgNormal, "#%d --- Verify Flash --- \n", Nic(a));
  IsoImage image;
  Buffers b;
  PG_Status s = StartIso(io, a, true, image, b);
  // The verify holds the plain file size against the usable flash.
  if (s == E_PG_SUCCESS) s = CheckUsableSize(io, a, image.file.Size());
  const bool blocks = io->FlashBlockUnit != 0;
  const std::uint32_t unit = RunUnit(io);
  const std::uint32_t lastUnit = blocks ? io->Flash.FlashLastBlock : io->Flash.FlashLastSector;
  // An image longer than 32 bits can express is held at the largest address and does not wrap to a
  // small one.
  const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(image.Length(), 0xFFFFFFFFu));
  if (s == E_PG_SUCCESS) {
    FlashProgress(io, 0, lastUnit + 1);
    s = WalkImagePieces(
            0, length, unit,
            [&](const ImagePiece& p) {
              // Sets the code alone. A difference has already become E_PG_FLASH_VERIFY_ERROR
              // inside the compare, which stops the walk without `differed`.
              return PieceOutcome{ComparePieceWithFlash(io, a, image, p, kFileReadLines, b.data.get(), b.back.get())};
            },
            [&](std::uint32_t k) { FlashProgress(io, k, lastUnit + 1); })
            .code;
  }
  if (s == E_PG_SUCCESS) {
    Say(io, kMsgNormal, "#%d Verify remainding space keep empty ...\n", Nic(a));
    // The image data are no longer needed here, so the read-back buffer serves for the blank
    // check.
    s = CheckFlashBlankAfter(io, a, length, blocks, lastUnit,
                             blocks ? "#%d Verify Iso download data, block = %d, result = %d\n"
                                    : "#%d Verify remainding space, sector = %d, result = %d\n",
                             b.back.get());
  }
  if (s == E_PG_SUCCESS) SayColored(io, kMsgNormal, kColorSuccess, "#%d  Flash Verify OK !!!\n", Nic(a));
  else SayColored(io, kMsgNormal, kColorError, "#%d  Verify Flash ---- Failed !!! \n", Nic(a));
  Say(io, kMsgTrace, "#%d <==== SPIFlashVerify\n", Nic(a));
  return s;
}

}  // namespace otp
