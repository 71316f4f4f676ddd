/*
 * Writes the dash firmware and the ASF table into the adapter's flash, and checks the firmware
 * there against its file. Firmware write and verify both begin in StartDash, which opens the file
 * and takes the buffers the later steps rely on. The writer patches the user-information sectors
 * in memory, sends the file out in blocks or sectors, and reads each written piece back. Helpers
 * report through PieceOutcome: a nonzero code ends the job, while a difference makes WriteDash
 * count a retry and begin again at the start of the file. Flags in the request choose the unit and
 * whether to compare first or erase the region first.
 */
#include "otpwriter/flash/flash_dash.h"

#include <cstring>
#include <strings.h>

#include "otpwriter/chip/devctl_util.h"
#include "otpwriter/core/hex_text.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/flash/flash_image.h"
#include "otpwriter/flash/flash_ops.h"
#include "otpwriter/flash/flash_items.h"
#include "otpwriter/flash/user_info.h"
#include "platform/utf16.h"

namespace otp {
namespace {

using devctl::Nic;

// Counted in sectors from DashCfgSector: with that at sector 0x10, the table would go to sector
// 0x18. The writer erases and writes just this one sector, hence the size limit of one sector
// below.
constexpr std::uint32_t kAsfSectorAfterCfg = 8;
constexpr std::uint32_t kAsfMaxBytes = kFlashSectorSize;
// The code of an ASF table above 4 KiB; it has no name and no result text.
constexpr PG_Status kAsfTableTooLarge = 48;

const RetryWording kAsfWording = {"#%d PG ASF table to Flash Failed !!! retry times exceed\n",
                                  "#%d PG ASF table to Flash Failed !!! Not retry \n",
                                  "#%d PG ASF table to Flash Failed !!! retry %d-times start...\n"};

// The ASF table file: 0 with `table` holding it (0xFF after its end), or the
// code with its lines printed.
PG_Status LoadAsfTable(QmIoRequest* io, PgAdapter* a, std::uint8_t* table) {
  std::string name = "asf.tab";
  // Only the part returned by GetFileName is checked, in any letter case: ASF.TAB passes, asf.bin
  // is refused. A null part becomes an empty string, which matches neither name and is refused as
  // well. The open then uses the whole given string, not just the checked part.
  if (io->FlashAsfTableFile[0] != 0) {
    const char16_t* part = GetFileName(io, a, io->FlashAsfTableFile);
    const std::string file = part ? NarrowFileName(part) : std::string();
    if (::strcasecmp(file.c_str(), "asf.tab") != 0 && ::strcasecmp(file.c_str(), "asf") != 0) {
      SayColored(io, kMsgNormal, kColorError, "#%d Invalid firmware ASF file name !!!\n", Nic(a));
      return E_PG_FILE_NOT_FOUND;
    }
    name = NarrowFileName(io->FlashAsfTableFile);
  }
  plat::ReadOnlyFile file;
  std::string tried;
  if (!OpenImageFile(name, ".tab", file, &tried)) {
    SayColored(io, kMsgNormal, kColorError, "#%d Open file %s Failed !!!\n", Nic(a), tried.c_str());
    Say(io, kMsgNormal, "#%d ASF-Table information miss , please execute qmASf.exe first.\n", Nic(a));
    return E_PG_FILE_OPEN_ERROR;
  }
  const std::uint64_t size = file.Size();
  if (size == 0) {
    Say(io, kMsgNormal, "#%d There is no ASF table.\n", Nic(a));
    return E_PG_FILE_OPEN_ERROR;
  }
  // This test has to stay ahead of the read, because the caller's buffer holds one sector. A file
  // of 4096 bytes passes, one of 4097 returns 48.
  if (size > kAsfMaxBytes) {
    Say(io, kMsgNormal, "#%d ASF table size is more than %dKBytes.\n", Nic(a), static_cast<int>(kAsfMaxBytes / 1024));
    return kAsfTableTooLarge;
  }
  Say(io, kMsgNormal, "#%d FileSize = %dBytes\n", Nic(a), static_cast<int>(size));
  // Erased flash reads as 0xFF, so the padding matches untouched cells. A 1000-byte table leaves
  // bytes 1000 to 4095 at 0xFF, which lets WriteAsfTable write and compare the whole sector
  // without knowing the file's length.
  std::memset(table, 0xFF, kFlashSectorSize);
  if (!file.ReadAt(0, table, static_cast<std::size_t>(size))) {
    Say(io, kMsgNormal, "#%d Read datas From file ---- Failed\n", Nic(a));
    return E_PG_FILE_OPEN_ERROR;
  }
  return E_PG_SUCCESS;
}

PG_Status WriteAsfTable(QmIoRequest* io, PgAdapter* a) {
  if (!io->Flash.FlashPresent) {
    SayColored(io, kMsgNormal, kColorError, "#%d Flash does not exist !!!\n", Nic(a));
    return E_PG_FLASH_NOT_SUPPORT;
  }
  ImageBuffer table = AllocateImageBuffer(kFlashSectorSize);
  ImageBuffer back = AllocateImageBuffer(kFlashSectorSize);
  if (!table || !back) {
    SayColored(io, kMsgNormal, kColorError, "#%d Allocate memory Failed\n", Nic(a));
    return E_PG_OUT_OF_MEMORY;
  }
  if (PG_Status s = LoadAsfTable(io, a, table.get())) return s;
  const std::uint32_t sector = io->Flash.DashCfgSector + kAsfSectorAfterCfg;
  // Each pass starts with an erase, since programming flash can clear bits but not set them again.
  // A failed erase ends the job at once; a failed write, read-back or compare goes to
  // CountFlashRetry, and the loop goes on only while that returns 0.
  for (;;) {
    if (FlashEraseSector(io, a, sector) != E_PG_SUCCESS) {
      SayColored(io, kMsgNormal, kColorError, "#%d Flash sector 0x%X erase is Failed !!!\n", Nic(a), sector);
      return E_PG_FLASH_ERASE_FAIL;
    }
    Say(io, kMsgNormal, "#%d Flash sector 0x%X erase finished\n", Nic(a), sector);
    std::memset(back.get(), 0xFF, kFlashSectorSize);
    bool transferred = FlashWriteSector(io, a, 0, 0, sector, table.get(), kFlashSectorSize) == E_PG_SUCCESS;
    // Checked whether or not the write reported success: a part that is still busy can give no
    // meaningful read-back, and another pass would begin with an erase it could not take.
    if (PG_Status s = PartLeftBusy(io)) return s;
    transferred = transferred && FlashReadSector(io, a, 0, sector, back.get()) == E_PG_SUCCESS;
    if (transferred && std::memcmp(table.get(), back.get(), kFlashSectorSize) == 0) {
      SayColored(io, kMsgNormal, kColorSuccess, "#%d Update ASF Table Success\n", Nic(a));
      return E_PG_SUCCESS;
    }
    Say(io, kMsgNormal, "#%d Start verify ASF Table, sector = %d, result = %d\n", Nic(a), static_cast<int>(sector),
        transferred ? 0 : 1);
    Say(io, kMsgNormal, "#%d ASF Table verify Failed !!!\n", Nic(a));
    if (PG_Status s = CountFlashRetry(io, a, kAsfWording, true)) return s;
  }
}

// ---- the firmware image -------------------------------------------------------

constexpr std::uint32_t kDashBase = 0x20000;  // block DashFirstBlock = 2
constexpr std::uint32_t kDashFirstBlock = kDashBase / kFlashBlockSize;
constexpr std::uint32_t kDashFirstSector = kDashBase / kFlashSectorSize;
// This is 1920 * 1024 + 1023, the largest size that still counts as 1920 whole KB. With the 128 KB
// reserve that makes 2048 KB, the size of a 2 MB part.
constexpr std::uint64_t kDashMaxFile = 1967103;
constexpr std::uint32_t kDashReserveKb = 128;  // blocks 0 and 1
constexpr std::uint32_t kLargePartKb = 2048;
// Both limits are inclusive and mark the same end: 32 blocks of 64 KB and 512 sectors of 4 KB are
// each 2 MB.
constexpr std::uint32_t kLargePartLastBlock = 31;
constexpr std::uint32_t kLargePartLastSector = 511;
constexpr std::uint32_t kConfBackupAt = 90;
constexpr std::uint8_t kConfBackupBit = 0x02;

// The firmware file as it lies in the flash: file byte x at 0x20000 + x.
struct DashImage final : ImageSource {
  plat::ReadOnlyFile file;
  // Addresses are flash addresses, so 0x21000 reads from file offset 0x1000. The lower bound is
  // tested first because the unsigned subtraction would wrap to a huge offset for an address below
  // 0x20000.
  bool Read(std::uint32_t address, std::uint8_t* dest, std::uint32_t n) const override {
    return address >= kDashBase && file.ReadAt(address - kDashBase, dest, n);
  }
};

// `data` holds the bytes meant for the flash, patched where needed, and `back` holds what the
// flash returns. Both are one unit long, so no single piece may exceed the unit StartDash chose.
struct DashBuffers {
  ImageBuffer data;
  ImageBuffer back;
};

// The start the write and the verify share: 0 with the file open, its
// buffers taken and the usable size printed.
PG_Status StartDash(QmIoRequest* io, PgAdapter* a, bool verify, DashImage& image, DashBuffers& b) {
  Say(io, kMsgNormal, verify ? "#%d --- Verify Flash Dash--- \n" : "#%d --- Write Flash Dash --- \n", Nic(a));
  if (!io->Flash.FlashPresent) {
    SayColored(io, kMsgNormal, kColorError, "#%d Flash does not exist !!!\n", Nic(a));
    return E_PG_FLASH_NOT_SUPPORT;
  }
  if (!io->Caps.DashLayout) {
    SayColored(io, kMsgNormal, kColorError,
               verify ? "#%d Not support verify firmware bin file from Flash !!!\n"
                      : "#%d Not support PG dash firmware to Flash !!!\n",
               Nic(a));
    return E_PG_COMMAND_INVALID;
  }
  if (!CheckFirmwareFileName(io, a)) return E_PG_FILE_NOT_FOUND;
  // The name in the request wins; the Files entry is used only when that name is empty.
  const std::string name = io->FlashDashFwFile[0] != 0
                               ? NarrowFileName(io->FlashDashFwFile)
                               : NarrowFileName(io->Files.DashFwFile, std::size(io->Files.DashFwFile));
  std::string tried;
  if (!OpenImageFile(name, ".bin", image.file, &tried)) {
    SayColored(io, kMsgNormal, kColorError, "#%d Open file %s Failed !!!\n", Nic(a), tried.c_str());
    return E_PG_FILE_NOT_FOUND;
  }
  Say(io, kMsgNormal, "#%d FileSize = %dKBytes\n", Nic(a), static_cast<int>(image.file.Size() / 1024));
  // In block mode the same buffers also serve the tail's sectors and pages, which fit because a
  // block is larger than a sector. In sector mode they hold 4 KB, so block pieces must not be used
  // with them.
  const std::size_t size = io->FlashBlockUnit ? kFlashBlockSize : kFlashSectorSize;
  b.data = AllocateImageBuffer(size);
  b.back = AllocateImageBuffer(size);
  if (!b.data || !b.back) {
    SayColored(io, kMsgNormal, kColorError, "#%d Allocate memory Failed\n", Nic(a));
    return E_PG_OUT_OF_MEMORY;
  }
  DispNicFlashSize(io, a, static_cast<std::uint32_t>(UsableFlashBytes(io)));
  return E_PG_SUCCESS;
}

// The writer's size limits: at most 1,967,103 bytes, the usable KB at least
// the file's KB + 128, and (the KB rounding aside) the image inside the part.
PG_Status CheckDashWriteSize(QmIoRequest* io, PgAdapter* a, std::uint64_t size) {
  const std::uint64_t usable = UsableFlashBytes(io);
  // The third test catches what KB rounding lets through. On a 2 MB part a file of 1,966,081 bytes
  // counts as 1920 KB, and 1920 + 128 = 2048 passes, but 0x20000 + 1,966,081 is one byte past the
  // end and is refused.
  if (size <= kDashMaxFile && usable / 1024 >= size / 1024 + kDashReserveKb && kDashBase + size <= usable)
    return E_PG_SUCCESS;
  SayColored(io, kMsgNormal, kColorError, "#%d The File is larger than your flash size !!!\n", Nic(a));
  return E_PG_FLASH_SIZE_MISMATCH;
}

// The last block (or sector) of the region the firmware may fill: the first
// 2 MB on a larger part.
std::uint32_t DashRegionEnd(const QmIoRequest* io, bool blocks, bool verify) {
  // The comparison is strict: a part of exactly 2 MB takes its end from the job state, as smaller
  // parts do. The write reads the Flash fields there and the verify reads the Dash fields.
  const bool large = UsableFlashBytes(io) > std::uint64_t{kLargePartKb} * 1024;
  const FlashJobState& f = io->Flash;
  if (blocks) return large ? kLargePartLastBlock : verify ? f.DashLastBlock : f.FlashLastBlock;
  return large ? kLargePartLastSector : verify ? f.DashLastSector : f.FlashLastSector;
}

// One user-information sector of the image in memory: its record decrypted
// (or rebuilt empty), the flash CFG's profile copied in, encrypted again.
PG_Status PatchUserInfoSector(QmIoRequest* io, PgAdapter* a, std::uint8_t* sector) {
  // When decryption fails, the bytes before the marker are zeroed and the marker and flag are set,
  // so the profile update below works on an empty record and not on undecoded bytes.
  if (!decryptUserInfo(io, a, sector)) {
    Say(io, kMsgTrace, "#%d decryptUserInfo false\n", Nic(a));
    std::memset(sector, 0, kUserInfoMarkerAt);
    sector[kUserInfoMarkerAt] = kUserInfoMarker;
    sector[kUserInfoFlagAt] = 1;
  }
  // On an error the sector stays unencrypted in memory. The block and sector writers both return
  // on this code before writing the buffer, so that state does not reach the flash.
  if (PG_Status s = UpdateProfileFromCfg(io, a, sector)) return s;
  encryptUserInfo(io, a, sector);
  return E_PG_SUCCESS;
}

bool ConfBackup(QmIoRequest* io, PgAdapter* a, const std::uint8_t* sector1) {
  // The bit is tested in the sector as it came from the file, so this must run before
  // PatchUserInfoSector rewrites the same bytes.
  if (!(sector1[kConfBackupAt] & kConfBackupBit)) return false;
  Say(io, kMsgTrace, "#%d isConfBackup = 1\n", Nic(a));
  return true;
}

// The file's sectors 1 and (with isConfBackup) 2, at `first` in memory.
PG_Status PatchUserInfo(QmIoRequest* io, PgAdapter* a, std::uint8_t* first) {
  // Read before the patch of sector 1, for the answer decides whether sector 2 is patched too.
  // `first` must point to at least three sectors in memory; the caller passes a full block.
  const bool backup = ConfBackup(io, a, first + kFlashSectorSize);
  if (PG_Status s = PatchUserInfoSector(io, a, first + kFlashSectorSize)) return s;
  return backup ? PatchUserInfoSector(io, a, first + 2 * kFlashSectorSize) : E_PG_SUCCESS;
}

bool SameAsFlash(QmIoRequest* io, PgAdapter* a, const ImagePiece& p, const std::uint8_t* data, std::uint8_t* back,
                 PG_Status* read) {
  *read = ReadImagePiece(io, a, p, back);
  // False means either a difference or a failed read; `read` tells the two apart. The writers
  // treat both alike, as a reason to write the piece or to try again.
  return *read == E_PG_SUCCESS && std::memcmp(data, back, p.length) == 0;
}

constexpr FileReadLines kVerifyReadLines = {"#%d Read datas From file ---- Failed, file Block = %d\n",
                                           "#%d Read datas From file ---- Failed, file Sector = %d\n",
                                           "#%d Read datas From file ---- Failed, Page = %d\n"};
constexpr VerifyLines kDownloadLines = {"#%d Verify Iso download data, block = %d, result = %d\n",
                                        "#%d Verify download data, sector = %d, result = %d\n",
                                        "#%d Verify download data, page = %d, result = %d\n"};

// Writes a block or sector piece (erased first in compare-first mode), reads
// it back: a difference prints `lines`' line.
PieceOutcome WriteDashUnit(QmIoRequest* io, PgAdapter* a, const ImagePiece& p, bool eraseFirst, DashBuffers& b) {
  // The sector number passed on is relative to its block: address 0x23000 gives block 2, sector 3.
  const std::uint32_t block = p.address / kFlashBlockSize;
  if (p.unit == FlashUnit::kBlock)
    FlashWriteBlock(io, a, eraseFirst ? 1 : 0, block, b.data.get(), p.length);
  else
    FlashWriteSector(io, a, eraseFirst ? 1 : 0, block, p.address % kFlashBlockSize / kFlashSectorSize, b.data.get(),
                     p.length);
  // The write's own return value is not looked at. Apart from a busy part, the read-back alone
  // decides, so a failed write shows up as a difference and leads to a retry.
  if (PG_Status s = PartLeftBusy(io)) return {s};
  PG_Status read = E_PG_SUCCESS;
  if (SameAsFlash(io, a, p, b.data.get(), b.back.get(), &read)) return {};
  PieceDiffered(io, a, p, kDownloadLines, false);
  return {E_PG_SUCCESS, true, false};
}

// The tail of the file after its last full block, in block `block`: full
// sectors, then the last partial sector page by page.
PieceOutcome WriteDashTail(QmIoRequest* io, PgAdapter* a, const DashImage& image, std::uint32_t from,
                           std::uint32_t to, bool compareFirst, DashBuffers& b) {
  // For a file of 0x12B00 bytes the tail runs from 0x30000 to 0x32B00: full sectors at 0x30000 and
  // 0x31000, then 0xB00 bytes at 0x32000 by pages.
  std::uint32_t at = from;
  for (; to - at >= kFlashSectorSize; at += kFlashSectorSize) {
    const ImagePiece sector{FlashUnit::kSector, at, kFlashSectorSize, false};
    if (PG_Status s = ReadPieceFromImage(io, a, image, sector, kFileReadLines, b.data.get())) return {s};
    PG_Status read = E_PG_SUCCESS;
    if (compareFirst && !SameAsFlash(io, a, sector, b.data.get(), b.back.get(), &read))
      Say(io, kMsgTrace, "#%d Verify download data before PG, sector = %d, result = %d, PG_Status = %X\n", Nic(a),
          static_cast<int>(PieceNumber(sector)), 0, read);
    const PieceOutcome out = WriteDashUnit(io, a, sector, compareFirst, b);
    if (out.code != E_PG_SUCCESS || out.differed) return out;
  }
  if (at == to) return {};
  const ImagePiece partial{FlashUnit::kSector, at, to - at, false};
  const ImagePiece asPages{FlashUnit::kPage, at, to - at, false};
  if (PG_Status s = ReadPieceFromImage(io, a, image, asPages, kFileReadLines, b.data.get())) return {s};
  if (compareFirst) {
    PG_Status read = E_PG_SUCCESS;
    // A whole sector is read, but only the file's bytes in it are compared. What lies after the
    // file's end does not force a rewrite, though the erase below clears it along with the rest.
    const ImagePiece whole{FlashUnit::kSector, at, kFlashSectorSize, false};
    read = ReadImagePiece(io, a, whole, b.back.get());
    if (read == E_PG_SUCCESS && std::memcmp(b.data.get(), b.back.get(), partial.length) == 0) return {};
    Say(io, kMsgTrace, "#%d Verify download data before PG, sector = %d, result = %d\n", Nic(a),
        static_cast<int>(PieceNumber(partial)), 0);
    // A failed erase counts like a page that differed.
    if (FlashEraseSector(io, a, PieceNumber(partial)) != E_PG_SUCCESS) return {E_PG_SUCCESS, true, true};
  }
  // No erase happens per page: the sector was erased just above in compare-first mode, or with the
  // whole region in EraseDashRegion. Only the last page can be shorter than kFlashPageSize.
  for (std::uint32_t p = at; p < to; p += kFlashPageSize) {
    const std::uint32_t n = to - p < kFlashPageSize ? to - p : kFlashPageSize;
    const ImagePiece page{FlashUnit::kPage, p, n, n == kFlashPageSize};
    std::uint8_t* data = b.data.get() + (p - at);
    if (PG_Status s = WriteImagePiece(io, a, page, data)) return {s};
    PG_Status read = E_PG_SUCCESS;
    if (SameAsFlash(io, a, page, data, b.back.get(), &read)) continue;
    PieceDiffered(io, a, page, page.fullPageOfPartialSector ? kIsoVerifyLines : kDownloadLines, false);
    // The third value does not affect whether a retry happens; it selects the wording WriteDash
    // hands to CountFlashRetry.
    return {E_PG_SUCCESS, true, page.fullPageOfPartialSector};
  }
  return {};
}

// One attempt of the block-unit write: full blocks, then the tail.
PieceOutcome WriteDashBlocks(QmIoRequest* io, PgAdapter* a, const DashImage& image, bool compareFirst,
                             DashBuffers& b) {
  const std::uint64_t size = image.file.Size();
  // A file of 0x12B00 bytes has one full block but two progress steps, the tail being the second.
  // A file shorter than a block skips the loop, so it goes out through the tail without any
  // user-information patch.
  const auto full = static_cast<std::uint32_t>(size / kFlashBlockSize);
  const auto steps = static_cast<std::uint32_t>((size + kFlashBlockSize - 1) / kFlashBlockSize);
  for (std::uint32_t k = 0; k < full; ++k) {
    const ImagePiece block{FlashUnit::kBlock, kDashBase + k * kFlashBlockSize, kFlashBlockSize, false};
    if (PG_Status s = ReadPieceFromImage(io, a, image, block, kFileReadLines, b.data.get())) return {s};
    // The patch comes before the compare, so the flash is matched against what would be written
    // and not against the raw file. Each attempt reads the file again and therefore patches fresh
    // data.
    if (k == 0)
      if (PG_Status s = PatchUserInfo(io, a, b.data.get())) return {s};
    if (compareFirst) {
      PG_Status read = E_PG_SUCCESS;
      if (SameAsFlash(io, a, block, b.data.get(), b.back.get(), &read)) {
        FlashProgress(io, k + 1, steps);
        continue;
      }
      Say(io, kMsgTrace, "#%d Verify Iso download data before PG, block = %d, result = %d, PG_Status = %X\n", Nic(a),
          static_cast<int>(PieceNumber(block)), 0, read);
    }
    const PieceOutcome out = WriteDashUnit(io, a, block, compareFirst, b);
    if (out.code != E_PG_SUCCESS || out.differed) return out;
    FlashProgress(io, k + 1, steps);
  }
  const std::uint32_t tail = kDashBase + full * kFlashBlockSize;
  return WriteDashTail(io, a, image, tail, static_cast<std::uint32_t>(kDashBase + size), compareFirst, b);
}

// One attempt of the sector-unit write: every sector of the file, compared
// first unless the region was erased.
PieceOutcome WriteDashSectors(QmIoRequest* io, PgAdapter* a, const DashImage& image, bool compareFirst,
                              DashBuffers& b) {
  const std::uint64_t size = image.file.Size();
  const auto count = static_cast<std::uint32_t>((size + kFlashSectorSize - 1) / kFlashSectorSize);
  bool backup = false;
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t at = kDashBase + k * kFlashSectorSize;
    // A file of 0x2100 bytes gives three pieces of 0x1000, 0x1000 and 0x100 bytes. Sector 1 is
    // patched, while the short sector 2 is left as it is in the file even with the backup bit set.
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kFlashSectorSize, kDashBase + size - at));
    const ImagePiece sector{FlashUnit::kSector, at, n, false};
    if (PG_Status s = ReadPieceFromImage(io, a, image, sector, kFileReadLines, b.data.get())) return {s};
    // Only whole user-information sectors are patched: a patch must not
    // write past the file's end.
    if (k == 1 && n == kFlashSectorSize) backup = ConfBackup(io, a, b.data.get());
    if ((k == 1 || (k == 2 && backup)) && n == kFlashSectorSize)
      if (PG_Status s = PatchUserInfoSector(io, a, b.data.get())) return {s};
    if (compareFirst) {
      PG_Status read = E_PG_SUCCESS;
      if (SameAsFlash(io, a, sector, b.data.get(), b.back.get(), &read)) continue;
      Say(io, kMsgTrace, "#%d Verify download data before PG, sector = %d, result = %d, PG_Status = %X\n", Nic(a),
          static_cast<int>(PieceNumber(sector)), 0, read);
    }
    const PieceOutcome out = WriteDashUnit(io, a, sector, compareFirst, b);
    if (out.code != E_PG_SUCCESS || out.differed) return out;
    FlashProgress(io, k + 1, count);
  }
  return {};
}

// Erases the firmware region from block (sector) 2 (32) to `end`: 0 or 42.
PG_Status EraseDashRegion(QmIoRequest* io, PgAdapter* a, bool blocks, std::uint32_t end) {
  PrintMsg(io, kMsgNormal, "#%d Do Flash erase...\n", Nic(a));
  // `end` is included. The erase covers the whole region and not just the file's length, so
  // nothing of a longer earlier image stays behind the new one.
  for (std::uint32_t n = blocks ? kDashFirstBlock : kDashFirstSector; n <= end; ++n) {
    if ((blocks ? FlashEraseBlock(io, a, n) : FlashEraseSector(io, a, n)) != E_PG_SUCCESS) {
      SayColored(io, kMsgNormal, kColorError, "#%d Flash erase is Failed !!!\n", Nic(a));
      return E_PG_FLASH_ERASE_FAIL;
    }
  }
  Say(io, kMsgNormal, "#%d Flash erase finished\n", Nic(a));
  return E_PG_SUCCESS;
}

PG_Status WriteDash(QmIoRequest* io, PgAdapter* a) {
  DashImage image;
  DashBuffers b;
  PG_Status s = StartDash(io, a, false, image, b);
  if (s == E_PG_SUCCESS) s = CheckDashWriteSize(io, a, image.file.Size());
  const bool blocks = io->FlashBlockUnit != 0;
  const bool eraseAll = io->Caps.FlashEraseAllRegions != 0;
  // Compare-first needs the sector erase of the tail in block mode.
  const bool compareFirst = blocks ? io->Flash.FlashSectorEraseOk && !eraseAll : !eraseAll;
  // Without compare-first, every attempt erases the region again before writing. With it, a retry
  // rereads the file from the start but skips the units that already match the flash, and erases
  // only those it rewrites.
  while (s == E_PG_SUCCESS) {
    if (!compareFirst && (s = EraseDashRegion(io, a, blocks, DashRegionEnd(io, blocks, false)))) break;
    FlashProgress(io, 0, 1);
    const PieceOutcome out = blocks ? WriteDashBlocks(io, a, image, compareFirst, b)
                                    : WriteDashSectors(io, a, image, compareFirst, b);
    if (out.code != E_PG_SUCCESS || !out.differed) {
      s = out.code;
      break;
    }
    // A return of 0 allows another attempt; any other code ends the loop and becomes the result of
    // the write.
    s = CountFlashRetry(io, a, out.fullPageOfPartialSector ? kPgFlashFailWording : kPgFlashFailedWording, true);
  }
  if (s == E_PG_SUCCESS) {
    FlashProgress(io, 1, 1);
    SayColored(io, kMsgNormal, kColorSuccess, "#%d  Flash Write OK !!!\n", Nic(a));
  } else {
    SayColored(io, kMsgNormal, kColorError, "#%d  Write Flash ---- Failed !!! \n", Nic(a));
  }
  return s;
}

PG_Status VerifyDash(QmIoRequest* io, PgAdapter* a) {
  DashImage image;
  DashBuffers b;
  PG_Status s = StartDash(io, a, true, image, b);
  const bool blocks = io->FlashBlockUnit != 0;
  const std::uint64_t size = image.file.Size();
  if (s == E_PG_SUCCESS) {
    // Sector mode applies the writer's full size rules. Block mode only asks that the image end
    // inside the usable flash, without the fixed maximum or the KB reserve.
    if (!blocks) {
      s = CheckDashWriteSize(io, a, size);
    } else if (size > UsableFlashBytes(io) || kDashBase + size > UsableFlashBytes(io)) {
      SayColored(io, kMsgNormal, kColorError, "#%d The File is larger than your flash size !!!\n", Nic(a));
      s = E_PG_FLASH_SIZE_MISMATCH;
    }
  }
  const std::uint32_t end = DashRegionEnd(io, blocks, true);
  const auto imageEnd = static_cast<std::uint32_t>(kDashBase + size);
  if (s == E_PG_SUCCESS) {
    FlashProgress(io, 0, 1);
    // Only the code is set here, so a difference has to arrive as a nonzero code. It ends the
    // verify at once; there is no retry as in the write.
    const auto compare = [&](const ImagePiece& p) {
      return PieceOutcome{ComparePieceWithFlash(io, a, image, p, kVerifyReadLines, b.data.get(), b.back.get())};
    };
    const std::uint32_t unit = blocks ? kFlashBlockSize : kFlashSectorSize;
    // Of the first block only the configuration sector is compared (the
    // whole file when it is shorter than a block: the write patched nothing).
    const bool whole = blocks && size < kFlashBlockSize;
    // For a file of 0x12B00 bytes this compares 0x20000 to 0x20FFF, and the walk below then covers
    // 0x30000 to 0x32AFF.
    const ImagePiece first{blocks ? FlashUnit::kBlock : FlashUnit::kSector, kDashBase,
                           static_cast<std::uint32_t>(whole ? size : std::min<std::uint64_t>(size, kFlashSectorSize)),
                           false};
    s = compare(first).code;
    // The rest of the first block holds the user information, which the
    // write changed: the compare goes on after it.
    if (s == E_PG_SUCCESS && !whole && imageEnd > kDashBase + kFlashBlockSize)
      s = WalkImagePieces(kDashBase + kFlashBlockSize, imageEnd, unit, compare, [](std::uint32_t) {}).code;
  }
  // Only with this flag is the region sure to have been erased up to its end before the write. A
  // compare-first write leaves old data beyond the file, which would fail a blank check.
  if (s == E_PG_SUCCESS && io->Caps.FlashEraseAllRegions) {
    Say(io, kMsgNormal, "#%d Verify remainding space keep empty ...\n", Nic(a));
    s = CheckFlashBlankAfter(io, a, imageEnd, blocks, end,
                             blocks ? "#%d Verify remainding space, block = %d, result = %d\n"
                                    : "#%d Verify remainding space, sector = %d, result = %d\n",
                             b.back.get());
  }
  if (s == E_PG_SUCCESS) SayColored(io, kMsgNormal, kColorSuccess, "#%d  Flash Verify OK !!!\n", Nic(a));
  else SayColored(io, kMsgNormal, kColorError, "#%d  Verify Flash ---- Failed !!! \n", Nic(a));
  return s;
}

}  // namespace

PG_Status SPIFlashWriteDash(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d SPIFlashWriteDash ====>\n", Nic(a));
  const PG_Status s = WriteDash(io, a);
  Say(io, kMsgTrace, "#%d <==== SPIFlashWriteDash\n", Nic(a));
  return s;
}

PG_Status SPIFlashVerifyDash(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d SPIFlashVerifyDash ====>\n", Nic(a));
  const PG_Status s = VerifyDash(io, a);
  Say(io, kMsgTrace, "#%d <==== SPIFlashVerifyDash\n", Nic(a));
  return s;
}

PG_Status SPIFlashWriteASFTable(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d SPIFlashWriteASFTable ====>\n", Nic(a));
  const PG_Status s = WriteAsfTable(io, a);
  // Printed for every failure, after the more specific line from the step that failed; the code
  // itself is passed on unchanged.
  if (s != E_PG_SUCCESS) SayColored(io, kMsgNormal, kColorError, "#%d Update ASF Table Fail\n", Nic(a));
  Say(io, kMsgTrace, "#%d <==== SPIFlashWriteASFTable\n", Nic(a));
  return s;
}

}  // namespace otp
